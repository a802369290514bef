/*
 * Counts connections by address and in all to decide whether one more fits; each admit() that
 * returns true needs one release() with the same address.
 */
#include "seedlink/seedlinkaddresslimits.h"

bool SeedLinkAddressLimits::admit(const std::string& address, std::string& refusal) {
    const size_t held = from(address);
    // With the default limits, an address that already has a connection is refused from 950 in
    // all, a new one only at 1000.
    if (total_ >= limits_.total)
        refusal = std::to_string(total_) + " clients already";
    else if (held >= limits_.perAddress)
        refusal = std::to_string(held) + " clients from " + address + " already";
    else if (held > 0 && total_ + limits_.keptForOthers >= limits_.total)
        refusal = "the last " + std::to_string(limits_.total - total_) + " slots are kept for other addresses";
    else {
        ++byAddress_[address];
        ++total_;
        return true;
    }
    return false;
}

void SeedLinkAddressLimits::release(const std::string& address) {
    const auto found = byAddress_.find(address);
    if (found == byAddress_.end())
        return;
    --total_;
    // Erased at zero, so the map holds only connected addresses.
    if (--found->second == 0)
        byAddress_.erase(found);
}

size_t SeedLinkAddressLimits::from(const std::string& address) const {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? 0 : found->second;
}
