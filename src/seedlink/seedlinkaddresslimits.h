#pragma once

#include <cstddef>
#include <map>
#include <string>

// How many connections the server takes, in all and from one address: no host can take every
// slot, and the last few are kept for addresses that hold none yet. Counts only; the server asks
// before it takes a connection and tells when one goes.
class SeedLinkAddressLimits {
public:
    struct Limits {
        size_t total = 1000;
        size_t perAddress = 50;
        size_t keptForOthers = 50; // the last slots, only for an address without a connection
    };

    explicit SeedLinkAddressLimits(Limits limits) : limits_(limits) {}

    // Counts the connection when it may be taken; else the reason it may not.
    bool admit(const std::string& address, std::string& refusal);
    void release(const std::string& address);

    size_t total() const { return total_; }
    size_t from(const std::string& address) const;

private:
    const Limits limits_;
    std::map<std::string, size_t> byAddress_;
    size_t total_ = 0;
};
