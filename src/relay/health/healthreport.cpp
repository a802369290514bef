/*
 * Turns one snapshot of the health board into text for HTTP: metric families for Prometheus, a
 * JSON document, or a fixed page whose script fetches that JSON. answer() picks by path and takes
 * a fresh snapshot for each request of figures, so both renderers work on copies, without the
 * board's lock. The metrics go family by family, as the text format wants a family's samples
 * together, while the JSON is nested recorder by recorder. An unknown latency or timing quality is
 * absent from the metrics and null in the JSON.
 */
#include "relay/health/healthreport.h"

#include "relay/health/sohchannels.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pt = boost::posix_time;

namespace healthreport {
namespace {

// Escapes a label value for the Prometheus text format: a backslash or quote gets a backslash
// before it, so a"b comes out as a\"b, and a line break becomes a backslash and an n. Left raw, a
// quote or line break would end the label or the sample line early and spoil the scrape.
std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string channelLabels(const std::string& net, const std::string& sta, const std::string& loc, const std::string& cha) {
    return fmt::format("network=\"{}\",station=\"{}\",location=\"{}\",channel=\"{}\"", escaped(net), escaped(sta),
                       escaped(loc), escaped(cha));
}

// Network and station may still be empty here. Prometheus takes an empty label as an absent one,
// so a recorder's series change once its codes are known.
std::string recorderLabels(const RecorderHealth& r) {
    return fmt::format("recorder=\"{}\",address=\"{}\",network=\"{}\",station=\"{}\"", escaped(r.name), escaped(r.address),
                       escaped(r.network), escaped(r.station));
}

double seconds(pt::time_duration d) { return double(d.total_microseconds()) / 1e6; }

// Boost writes no zone, so the Z marks the time as UTC. An unset time gives an empty string
// instead of Boost's "not-a-date-time".
std::string isoTime(pt::ptime t) { return t.is_not_a_date_time() ? std::string() : pt::to_iso_extended_string(t) + "Z"; }

// Writes one metric family straight into the text: its help and type once it has a sample. The
// whole text is written in one string, since a scrape of many recorders is a few hundred KiB.
class FamilyWriter {
public:
    FamilyWriter(std::string& out, std::string_view name, std::string_view help, std::string_view type)
        : out_(out), name_(name), help_(help), type_(type) {}
    void add(const std::string& labels, double value) {
        if (!started_) {
            fmt::format_to(std::back_inserter(out_), "# HELP morvel_relay_{} {}\n# TYPE morvel_relay_{} {}\n", name_, help_,
                           name_, type_);
            started_ = true;
        }
        // The tripled braces are a literal brace around a placeholder: gaps_today with the label
        // channel="HHZ" and the value 2 gives morvel_relay_gaps_today{channel="HHZ"} 2. Seven
        // significant digits are kept, so 99.98765432 is written as 99.98765.
        fmt::format_to(std::back_inserter(out_), "morvel_relay_{}{{{}}} {:.7g}\n", name_, labels, value);
    }

private:
    std::string& out_;
    std::string_view name_, help_, type_;
    bool started_ = false;
};

} // namespace

std::string prometheusText(const HealthBoard::Snapshot& s) {
    std::string out;
    // A rough guess of 512 bytes a sample and twelve samples for each channel and recorder, to
    // spare the string from regrowing: 10 channels and 1 recorder reserve 512 * 132 + 4096 = 71680
    // bytes.
    out.reserve(512 * (s.channels.size() * 12 + s.recorders.size() * 12) + 4096);
    // The labels are the same in every channel family, so they are built and escaped once;
    // labels[i] belongs to s.channels[i].
    std::vector<std::string> labels;
    labels.reserve(s.channels.size());
    for (const auto& c : s.channels)
        labels.push_back(channelLabels(c.network, c.station, c.location, c.channel));
    // `value` decides for each channel how many samples to add, which may be none. The writer
    // lives for one call, so each family gets its header once.
    const auto perChannel = [&](std::string_view name, std::string_view help, std::string_view type, auto value) {
        FamilyWriter family(out, name, help, type);
        for (size_t i = 0; i < s.channels.size(); ++i)
            value(family, labels[i], s.channels[i].figures);
    };
    using F = ChannelQuality::Figures;
    perChannel("latency_seconds", "Time from the end of the newest archived sample to now.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) {
                   // Subtracting an unset time would give a special duration, not a number of
                   // seconds. With now at 12:00:10 and the newest end at 12:00:07.5 the sample is
                   // 2.5.
                   if (!f.newestEnd.is_not_a_date_time())
                       w.add(l, seconds(s.now - f.newestEnd));
               });
    perChannel("arrival_delay_seconds", "Delay from the newest record's last sample to its arrival in the archive.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) {
                   // An unset arrivalDelay is a zero duration, which would read as no delay at
                   // all, so newestEnd is tested instead.
                   if (!f.newestEnd.is_not_a_date_time())
                       w.add(l, seconds(f.arrivalDelay));
               });
    perChannel("availability_percent", "Share of the window (of the part the relay has seen) covered by archived data.",
               "gauge", [&](FamilyWriter& w, const std::string& l, const F& f) {
                   // Both windows share one family and differ only in the window label, so a query
                   // can pick or compare them.
                   w.add(l + ",window=\"1h\"", f.availabilityHour);
                   w.add(l + ",window=\"1d\"", f.availabilityDay);
               });
    perChannel("gaps_today", "Gaps in the channel's data today (UTC), over half a sample.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) { w.add(l, f.gapsToday); });
    perChannel("gap_length_today_seconds", "Total length of today's gaps.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) { w.add(l, seconds(f.gapLengthToday)); });
    perChannel("overlaps_today", "Overlaps in the channel's data today (UTC), over half a sample.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) { w.add(l, f.overlapsToday); });
    perChannel("overlap_length_today_seconds", "Total length of today's overlaps.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) { w.add(l, seconds(f.overlapLengthToday)); });
    perChannel("timing_quality_percent", "Timing quality of the newest record that has one.", "gauge",
               [&](FamilyWriter& w, const std::string& l, const F& f) {
                   // A zero would read as a very bad clock, so a channel without a timing quality
                   // gets no sample.
                   if (f.timingQuality)
                       w.add(l, *f.timingQuality);
               });
    // The count begins at zero with each run of the relay. As the type is counter, rate() takes
    // the drop for a restart.
    perChannel("records_archived_total", "Records archived since the relay started.", "counter",
               [&](FamilyWriter& w, const std::string& l, const F& f) { w.add(l, double(f.records)); });

    std::vector<std::string> recorderLabel;
    for (const RecorderHealth& r : s.recorders)
        recorderLabel.push_back(recorderLabels(r));
    const auto perRecorder = [&](std::string_view name, std::string_view help, std::string_view type, auto value) {
        FamilyWriter family(out, name, help, type);
        for (size_t i = 0; i < s.recorders.size(); ++i)
            value(family, recorderLabel[i], s.recorders[i]);
    };
    perRecorder("recorder_following", "1 while the recorder's data is followed into the archive.", "gauge",
                [](FamilyWriter& w, const std::string& l, const RecorderHealth& r) { w.add(l, r.following ? 1 : 0); });
    perRecorder("recorder_info", "The recorder's line and archive state, serial number and type.", "gauge",
                [](FamilyWriter& w, const std::string& l, const RecorderHealth& r) {
                    // The value is a constant 1 and the facts are in the labels. A change of state
                    // therefore starts a new series, and the old one is gone from the next scrape.
                    w.add(fmt::format("{},state=\"{}\",serial=\"{}\",type=\"{}\"", l, escaped(r.state), r.serial, r.type), 1);
                });
    perRecorder("recorder_reconnections_total", "Times the recorder was identified again after a lost line.", "counter",
                [](FamilyWriter& w, const std::string& l, const RecorderHealth& r) { w.add(l, double(r.reconnections)); });
    perRecorder("recorder_errors_total", "Failures of the recorder's line or archive.", "counter",
                [](FamilyWriter& w, const std::string& l, const RecorderHealth& r) { w.add(l, double(r.archiveErrors)); });
    perRecorder("recorder_block_lag", "Blocks the recorder holds beyond the archive.", "gauge",
                [](FamilyWriter& w, const std::string& l, const RecorderHealth& r) {
                    if (r.blockLag)
                        w.add(l, double(*r.blockLag));
                });
    // The table drives the loop: a code that a recorder has but the table lacks is not written,
    // and a row that no recorder has a value for leaves no trace.
    for (const SohChannel& channel : kSohChannels) {
        // This has to be a named string, since the writer keeps only a view of it and a temporary
        // would be gone by the first add().
        const std::string help = fmt::format("State of health: {} ({}).", channel.quantity, channel.code);
        FamilyWriter family(out, channel.metric, help, "gauge");
        for (const RecorderHealth& r : s.recorders) {
            const auto found = r.soh.find(std::string(channel.code));
            // These samples carry channel labels, not the recorder's, so they can be joined with
            // the same channel's availability or gaps. The scale turns the table's unit into the
            // metric's: a reading of 12500 with a scale of 0.001 would be written as 12.5.
            if (found != r.soh.end())
                family.add(channelLabels(r.network, r.station, r.location, found->first), found->second.value * channel.metricScale);
        }
    }
    return out;
}

// Builds the whole tree of values first and prints it at the end. Unlike in the metrics, the
// state-of-health values stay unscaled and carry their unit and the time of the reading.
std::string statusJson(const HealthBoard::Snapshot& s) {
    using nlohmann::json;
    json recorders = json::array();
    for (size_t i = 0; i < s.recorders.size(); ++i) {
        const RecorderHealth& r = s.recorders[i];
        json soh = json::object();
        for (const SohChannel& channel : kSohChannels) {
            const auto found = r.soh.find(std::string(channel.code));
            if (found != r.soh.end())
                soh[found->first] = {{"value", found->second.value}, {"unit", channel.unit}, {"time", isoTime(found->second.time)}};
        }
        json channels = json::array();
        for (const auto& c : s.channels) {
            // A channel refers to its recorder by position, so every recorder walks the whole
            // channel list: 3 recorders and 40 channels make 120 tests. A channel whose number
            // matches no recorder shows up in the metrics only.
            if (c.recorder != i)
                continue;
            const auto& f = c.figures;
            json entry = {{"network", c.network},
                          {"station", c.station},
                          {"location", c.location},
                          {"channel", c.channel},
                          {"newest_end", isoTime(f.newestEnd)},
                          {"availability_1h_percent", f.availabilityHour},
                          {"availability_1d_percent", f.availabilityDay},
                          {"gaps_today", f.gapsToday},
                          {"gap_length_today_seconds", seconds(f.gapLengthToday)},
                          {"overlaps_today", f.overlapsToday},
                          {"overlap_length_today_seconds", seconds(f.overlapLengthToday)},
                          {"records", f.records}};
            // Both arms must be json values for the conditional to compile. The null gives an
            // empty cell on the page, where a 0 would look like fresh data.
            entry["latency_seconds"] = f.newestEnd.is_not_a_date_time() ? json(nullptr) : json(seconds(s.now - f.newestEnd));
            entry["arrival_delay_seconds"] = f.newestEnd.is_not_a_date_time() ? json(nullptr) : json(seconds(f.arrivalDelay));
            entry["timing_quality_percent"] = f.timingQuality ? json(*f.timingQuality) : json(nullptr);
            channels.push_back(std::move(entry));
        }
        json recorder = {{"name", r.name},
                         {"address", r.address},
                         {"serial", r.serial},
                         {"type", r.type},
                         {"state", r.state},
                         {"following", r.following},
                         {"reconnections", r.reconnections},
                         {"errors", r.archiveErrors},
                         {"last_error", r.lastError},
                         {"network", r.network},
                         {"station", r.station},
                         {"location", r.location},
                         {"state_of_health", std::move(soh)},
                         {"channels", std::move(channels)}};
        recorder["block_lag"] = r.blockLag ? json(*r.blockLag) : json(nullptr);
        recorders.push_back(std::move(recorder));
    }
    // dump(1) indents by one space a level. It throws on text that is not valid UTF-8, so names
    // and error texts have to be valid.
    return json{{"now", isoTime(s.now)}, {"recorders", std::move(recorders)}}.dump(1) + "\n";
}

const std::string& statusPage() {
    // The relay fills nothing into this text. The script asks for "status", relative to the page's
    // own address, at once and then every 5 seconds, and rebuilds the table; cells are set as
    // text, so a name is never read as markup. level() colours by two limits: a latency of 75 s is
    // over 60 but under 600 and so "warn", an availability of 99.5 % is above 99 and so "good".
    // The field names must match those of statusJson(), and LCQ and VEP the codes in the
    // state-of-health table.
    static const std::string page = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>morvel-relay: station health</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
#updated { color: #666; margin-bottom: 1em; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ccc; padding: .25em .6em; text-align: right; white-space: nowrap; }
th { background: #eee; }
td.name { text-align: left; font-family: monospace; }
td.good { background: #e3f4e3; }
td.warn { background: #fff1c2; }
td.bad { background: #f8d0d0; font-weight: bold; }
</style>
</head>
<body>
<h1>Station health</h1>
<div id="updated">Waiting for the relay&hellip;</div>
<table id="stations">
<thead><tr><th>Station</th><th>Channel</th><th>Line</th><th>Latency</th><th>Availability 1 h</th><th>Availability 1 d</th>
<th>Gaps today</th><th>Clock quality</th><th>Supply</th></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
function cell(row, text, level, name) {
  const td = document.createElement("td");
  td.textContent = text;
  if (level) td.className = level;
  if (name) td.classList.add("name");
  row.appendChild(td);
}
function seconds(s) {
  if (s === null || s === undefined) return "";
  if (s < 120) return s.toFixed(1) + " s";
  if (s < 7200) return (s / 60).toFixed(1) + " min";
  return (s / 3600).toFixed(1) + " h";
}
function level(value, warn, bad, higherIsWorse) {
  if (value === null || value === undefined) return "";
  if (higherIsWorse) return value >= bad ? "bad" : value >= warn ? "warn" : "good";
  return value <= bad ? "bad" : value <= warn ? "warn" : "good";
}
function show(doc) {
  const body = document.querySelector("#stations tbody");
  body.replaceChildren();
  for (const r of doc.recorders) {
    const soh = r.state_of_health || {};
    const lcq = soh.LCQ ? soh.LCQ.value : null;
    const vep = soh.VEP ? soh.VEP.value : null;
    // The state-of-health channels are the station's columns.
    const data = r.channels.filter(c => !(c.channel in soh));
    const channels = data.length ? data : [{network: r.network, station: r.station, location: "", channel: ""}];
    for (const c of channels) {
      const row = document.createElement("tr");
      row.dataset.station = c.network + "." + c.station;
      row.dataset.channel = c.location + "." + c.channel;
      // A recorder not identified yet has no station: its name stands for it.
      cell(row, c.station ? c.network + "." + c.station : r.name, "", true);
      cell(row, (c.location ? c.location + "." : "") + c.channel, "", true);
      cell(row, r.state, r.following ? "good" : "bad");
      cell(row, seconds(c.latency_seconds), level(c.latency_seconds, 60, 600, true));
      const a1 = c.availability_1h_percent, a24 = c.availability_1d_percent;
      cell(row, a1 === undefined ? "" : a1.toFixed(1) + " %", level(a1, 99, 90, false));
      cell(row, a24 === undefined ? "" : a24.toFixed(1) + " %", level(a24, 99, 90, false));
      const g = c.gaps_today;
      cell(row, g === undefined ? "" : g + (g ? " (" + seconds(c.gap_length_today_seconds) + ")" : ""),
           g === undefined ? "" : g ? "warn" : "good");
      cell(row, lcq === null ? "" : lcq + " %", level(lcq, 80, 40, false));
      cell(row, vep === null ? "" : vep.toFixed(2) + " V", level(vep, 11.8, 11.2, false));
      body.appendChild(row);
    }
  }
  document.getElementById("updated").textContent = "Updated " + doc.now;
}
function refresh() {
  fetch("status", {cache: "no-store"}).then(r => r.json()).then(show).catch(e => {
    document.getElementById("updated").textContent = "The relay does not answer: " + e;
  });
}
refresh();
setInterval(refresh, 5000);
</script>
</body>
</html>
)html";
    return page;
}

// The clock is read once a request and handed to the snapshot, so the latency and availability of
// all channels refer to the same moment.
HttpResponse answer(const HealthBoard& board, const std::string& target) {
    // Without a query find() gives npos and substr() keeps the whole target; "/status?x=1" becomes
    // "/status". The paths are compared exactly, so "/status/" gets the 404.
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", prometheusText(board.snapshot(pt::microsec_clock::universal_time()))};
    if (path == "/status")
        return {200, "application/json", statusJson(board.snapshot(pt::microsec_clock::universal_time()))};
    if (path == "/" || path == "/index.html")
        return {200, "text/html; charset=utf-8", statusPage()};
    return {404, "text/plain; charset=utf-8", "not found: the relay serves /, /status and /metrics\n"};
}

} // namespace healthreport
