/*
 * Reads the user file into a map and answers two questions from it: whether a login is right, and
 * whether a user may see a station. load() throws at the first bad line, so a partly read list is
 * never returned. authenticate() keeps its failure counts by name between calls, while maySee()
 * looks only at names and patterns and leaves it to the caller to pass a user who has logged in.
 */
#include "seedlink/seedlinkusers.h"

#include "log.h"
#include "seedlink/globpattern.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

SeedLinkUsers SeedLinkUsers::load(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error(path + ": cannot be read");
    std::map<std::string, User> users;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // The cut is at the first "#" anywhere in the line, so neither a password nor a pattern
        // can contain one.
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string name, password, patterns, extra;
        if (!(words >> name))
            continue;
        if (!(words >> password >> patterns) || (words >> extra))
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not \"USER PASSWORD PATTERN[,PATTERN...]\"");
        User user{password, {}};
        std::istringstream list(patterns);
        for (std::string pattern; std::getline(list, pattern, ',');)
            if (!pattern.empty())
                user.patterns.push_back(pattern);
        if (!users.emplace(name, user).second)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": user " + name + " is named twice");
    }
    return SeedLinkUsers(std::move(users));
}

bool SeedLinkUsers::authenticate(const std::string& user, const std::string& password, Clock::time_point now) const {
    // This adds an entry for an unknown name too, so such names are counted and locked just like
    // known ones.
    Failures& failures = failures_[user];
    if (now < failures.lockedUntil) {
        LOG(WARNING) << "SeedLink: AUTH for " << user << " refused: locked after repeated failures";
        return false;
    }
    const auto found = users_.find(user);
    if (found != users_.end() && found->second.password == password) {
        failures = {};
        return true;
    }
    if (++failures.count >= kFailuresBeforeLock) {
        failures.lockedUntil = now + kLock;
        // The count starts again from zero, so after the lock ends it takes another three failures
        // to lock the name.
        failures.count = 0;
        LOG(WARNING) << "SeedLink: AUTH for " << user << " failed " << kFailuresBeforeLock << " times: locked for "
                     << kLock.count() << " s";
    }
    return false;
}

bool SeedLinkUsers::maySee(const std::string& user, const std::string& stationId) const {
    bool restricted = false;
    for (const auto& [name, entry] : users_)
        for (const std::string& pattern : entry.patterns)
            if (globMatch(pattern, stationId)) {
                if (name == user)
                    return true;
                // Keep looking, since a user later in the map may be the one asked about.
                restricted = true;
            }
    return !restricted;
}
