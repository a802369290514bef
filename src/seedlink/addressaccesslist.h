#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Which client addresses a port takes and which it trusts, from ranges as an operator types them
// for a scan ("10.0.0.0/24", "10.0.0.1-254", "192.168.1.7", several separated by commas). A denied
// address is refused; when any range is allowed, only those addresses are taken. Trusted clients
// may see other clients; with no trusted range given, only this machine (loopback) is trusted.
// IPv4 ranges: an IPv6 client matches none of them (a v4-mapped one matches as its IPv4 address).
class AddressAccessList {
public:
    // Throws std::invalid_argument naming the part of the text that is wrong.
    void allow(const QString& ranges);
    void deny(const QString& ranges);
    void trust(const QString& ranges);

    bool admits(const std::string& address) const;
    bool trusts(const std::string& address) const;

private:
    static void add(std::vector<uint32_t>& to, const QString& ranges);
    static bool contains(const std::vector<uint32_t>& hosts, const std::string& address);

    std::vector<uint32_t> allowed_, denied_, trusted_; // sorted
};
