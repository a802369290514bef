/*
 * Expands range texts into single IPv4 addresses held as sorted numbers, so that checking a client
 * is one parse and a binary search.
 */
#include "seedlink/addressaccesslist.h"

#include "fleet/addressrange.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

void AddressAccessList::add(std::vector<uint32_t>& to, const QString& ranges) {
    if (ranges.trimmed().isEmpty())
        return;
    for (const quint32 host : AddressRange::parse(ranges))
        to.push_back(host);
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
}

void AddressAccessList::allow(const QString& ranges) { add(allowed_, ranges); }
void AddressAccessList::deny(const QString& ranges) { add(denied_, ranges); }
void AddressAccessList::trust(const QString& ranges) { add(trusted_, ranges); }

bool AddressAccessList::contains(const std::vector<uint32_t>& hosts, const std::string& address) {
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec)
        return false;
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped())
        parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6());
    if (!parsed.is_v4())
        return false;
    return std::binary_search(hosts.begin(), hosts.end(), parsed.to_v4().to_uint());
}

bool AddressAccessList::admits(const std::string& address) const {
    // Checked first, so a denied address inside an allowed range is still refused.
    if (contains(denied_, address))
        return false;
    return allowed_.empty() || contains(allowed_, address);
}

bool AddressAccessList::trusts(const std::string& address) const {
    // Once a range is given, loopback is trusted only if listed.
    if (!trusted_.empty())
        return contains(trusted_, address);
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(address, ec);
    return !ec && parsed.is_loopback();
}
