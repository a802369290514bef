#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Who may see which stations, from a file of lines "USER PASSWORD PATTERN[,PATTERN...]" ("#" starts
// a comment). A station that some user's patterns name is restricted: only those users see it;
// every other station is public. After repeated failed logins a user name is refused for a while,
// whatever the password, so that passwords cannot be tried quickly.
class SeedLinkUsers {
public:
    struct User {
        std::string password;
        std::vector<std::string> patterns;
    };
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailuresBeforeLock = 3;
    static constexpr std::chrono::seconds kLock{30};

    // Throws std::runtime_error naming the file and line that is wrong.
    static SeedLinkUsers load(const std::string& path);
    explicit SeedLinkUsers(std::map<std::string, User> users) : users_(std::move(users)) {}

    bool authenticate(const std::string& user, const std::string& password, Clock::time_point now = Clock::now()) const;
    // An empty user: not logged in.
    bool maySee(const std::string& user, const std::string& stationId) const;

private:
    std::map<std::string, User> users_;
    struct Failures {
        int count = 0;
        Clock::time_point lockedUntil{};
    };
    mutable std::map<std::string, Failures> failures_;
};
