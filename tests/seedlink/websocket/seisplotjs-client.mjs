// seisplotjs over WebSocket against a SeedLink server: takes COUNT packets of one station's
// vertical channel and prints one line per packet ("SEQUENCE NET.STA.LOC.CHA START SAMPLES").
// Usage: node seisplotjs-client.mjs ws://HOST:PORT VERSION(3|4) NET STA COUNT
// Exit status: 0 when COUNT packets came, 1 on an error or after 60 s.
import WebSocket from "ws";

// seisplotjs is a browser library: its module defines page elements when it loads. Node has no
// page, so those names get empty stand-ins; the SeedLink code uses none of them.
globalThis.WebSocket = WebSocket;
for (const name of ["HTMLElement", "HTMLDivElement"]) globalThis[name] ??= class {};
globalThis.customElements ??= { define() {}, get() {} };
const sp = await import("seisplotjs");

const [url, version, network, station, countText] = process.argv.slice(2);
const count = Number(countText);
let received = 0;
let connection = null;

function fail(message) {
  console.error(`seisplotjs client: ${message}`);
  process.exit(1);
}

function take(sequence, record) {
  const h = record.header;
  console.log(`${sequence} ${h.netCode}.${h.staCode}.${h.locCode}.${h.chanCode} ${h.startTime.toISO()} ${h.numSamples}`);
  if (++received === count) {
    connection.close();
    process.exit(0);
  }
}

setTimeout(() => fail(`only ${received} of ${count} packets after 60 s`), 60000);

if (version === "4") {
  connection = new sp.seedlink4.SeedlinkConnection(
    url,
    [`STATION ${network}_${station}`, "SELECT *_Z", "DATA"],
    (packet) => take(packet.sequence, packet.asMiniseed()),
    (error) => fail(error.message),
  );
} else {
  connection = new sp.seedlink.SeedlinkConnection(
    url,
    [`STATION ${station} ${network}`, "SELECT HHZ"],
    (packet) => take(packet.sequence, packet.miniseed),
    (error) => fail(error.message),
  );
}
connection.connect();
