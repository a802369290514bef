/*
 * Loads the accounts from a text file and answers two questions from them: whether a login is
 * good, and whether a user may see a station. A login passes the address lock first, then the
 * limit on checks a second, and only then costs a password hash; its outcome updates the failure
 * table. The accounts stay as loaded, while the failure table and the check counter are mutable
 * and change inside const calls with no mutex, so logins must not run in parallel.
 */
#include "seedlink/seedlinkusers.h"

#include "log.h"
#include "seedlink/globpattern.h"

#include <crypt.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Compares without stopping at the first difference, so that the time taken tells nothing.
bool sameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Volatile makes the compiler carry out each read and write, so the loop cannot be cut short
    // once a difference is known.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference = difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

// The hash of `password` under the settings (method and salt) of `hash`; empty when it fails.
std::string rehash(const std::string& password, const std::string& hash) {
    crypt_data data{};
    const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    // A null result and a string starting with '*' both mean failure; either becomes the empty
    // string, which callers test for.
    if (!out || out[0] == '*')
        return {};
    return out;
}

// Checked against for a name nobody has, so that an unknown name costs as long as a known one.
const std::string& decoyHash() {
    // Made on the first unknown name and kept for the rest of the run.
    static const std::string hash = SeedLinkUsers::hashPassword("no such user");
    return hash;
}

} // namespace

void checkSecretFilePermissions(const std::string& path, const std::string& what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error(what + " " + path + ": cannot be read");
    // Mode 0640 passes, as reading by the group is not in the mask; 0660 and 0604 are refused.
    if (st.st_mode & (S_IWGRP | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw std::runtime_error(what + " " + path + ": others may read or change it (mode " + mode +
                                 "): chmod 600 it");
    }
}

bool SeedLinkUsers::isHash(const std::string& text) {
    return (text.rfind("$y$", 0) == 0 || text.rfind("$6$", 0) == 0) && text.size() > 20;
}

std::string SeedLinkUsers::hashPassword(const std::string& password) {
    char settings[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null source of random bytes lets the library take them from the system, and the count of
    // 0 picks its default cost. The settings then take the place of a hash in rehash(), which
    // needs just method and salt.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, settings, sizeof settings))
        throw std::runtime_error("no salt for a password hash could be made");
    const std::string hash = rehash(password, settings);
    if (hash.empty())
        throw std::runtime_error("the password could not be hashed");
    return hash;
}

SeedLinkUsers SeedLinkUsers::load(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error(path + ": cannot be read");
    checkSecretFilePermissions(path, "users file");
    std::map<std::string, User> users;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string name, hash, patterns, extra;
        if (!(words >> name))
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // A fourth word is an error too: "A, B" with a space after the comma is refused instead of
        // silently losing B.
        if (!(words >> hash >> patterns) || (words >> extra))
            throw std::runtime_error(where + "not \"USER HASH PATTERN[,PATTERN...]\"");
        if (!isHash(hash))
            throw std::runtime_error(where + "the password of " + name +
                                     " is not a hash: make one with morvel-relay --hash-password");
        User user{hash, {}};
        std::istringstream list(patterns);
        // Empty pieces are dropped: "A,,B" gives A and B, and "," alone gives a user who can log
        // in but restricts no station.
        for (std::string pattern; std::getline(list, pattern, ',');)
            if (!pattern.empty())
                user.patterns.push_back(pattern);
        if (!users.emplace(name, user).second)
            throw std::runtime_error(where + "user " + name + " is named twice");
    }
    return SeedLinkUsers(std::move(users));
}

void SeedLinkUsers::makeRoom(Clock::time_point now) const {
    if (failures_.size() < kMaxAddressesTracked)
        return;
    // Drops addresses that are not locked and whose last failure is at least 30 s old, together
    // with their counts.
    std::erase_if(failures_, [now](const auto& entry) { return entry.second.lockedUntil <= now && entry.second.last + kLock <= now; });
    if (failures_.size() < kMaxAddressesTracked)
        return;
    // Still full of recent failures: the one longest quiet goes.
    auto oldest = failures_.begin();
    for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->second.last < oldest->second.last)
            oldest = it;
    failures_.erase(oldest);
}

SeedLinkUsers::Verdict SeedLinkUsers::authenticate(const std::string& user, const std::string& password,
                                                   const std::string& address, Clock::time_point now) const {
    // A locked address is turned away before a hash is worked out; the attempt neither uses up a
    // check nor prolongs the lock.
    if (const auto known = failures_.find(address); known != failures_.end() && now < known->second.lockedUntil) {
        LOG(WARNING) << "SeedLink: AUTH from " << address << " refused: locked after repeated failures";
        return Verdict::Refused;
    }
    // The second runs from the login that opens it, not by the clock's own seconds. After 10
    // checks in it the eleventh gets Busy, which does not count as a failure.
    if (now - secondStarted_ >= std::chrono::seconds(1)) {
        secondStarted_ = now;
        checksThisSecond_ = 0;
    }
    if (checksThisSecond_ >= kChecksPerSecond)
        return Verdict::Busy;
    ++checksThisSecond_;
    const auto found = users_.find(user);
    const std::string& stored = found != users_.end() ? found->second.hash : decoyHash();
    // The name test must stay: without it the decoy's own password would log in an unknown name.
    // It comes last so that the hash is worked out in both cases.
    const bool good = sameBytes(rehash(password, stored), stored) && found != users_.end();
    if (good) {
        failures_.erase(address);
        return Verdict::Accepted;
    }
    // Only a new address makes the table grow, so a known one pushes nobody out.
    if (failures_.find(address) == failures_.end())
        makeRoom(now);
    Failures& failures = failures_[address];
    failures.last = now;
    // The third failure locks the address and sets the count back to 0, so after the lock it takes
    // three more to lock it again.
    if (++failures.count >= kFailuresBeforeLock) {
        failures.lockedUntil = now + kLock;
        failures.count = 0;
        LOG(WARNING) << "SeedLink: AUTH from " << address << " failed " << kFailuresBeforeLock << " times: locked for "
                     << kLock.count() << " s";
    }
    return Verdict::Refused;
}

bool SeedLinkUsers::maySee(const std::string& user, const std::string& stationId) const {
    // A match for another user settles nothing until the asking user's own patterns have been
    // tried, so the search goes on. If only bob's patterns match a station, bob sees it, while
    // alice and the empty user do not.
    bool restricted = false;
    for (const auto& [name, entry] : users_)
        for (const std::string& pattern : entry.patterns)
            if (globMatch(pattern, stationId)) {
                if (name == user)
                    return true;
                restricted = true;
            }
    return !restricted;
}
