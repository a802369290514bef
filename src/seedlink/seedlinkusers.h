#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Who may see which stations, from a file of lines "USER HASH PATTERN[,PATTERN...]" ("#" starts a
// comment), HASH being a password hash as hashPassword() makes it (yescrypt, or SHA-512-crypt). A
// station that some user's patterns name is restricted: only those users see it; every other
// station is public. After repeated failed logins from one address that address is refused for a
// while, whatever the name and password, so that passwords cannot be tried quickly; other addresses
// log in meanwhile.
class SeedLinkUsers {
public:
    struct User {
        std::string hash;
        std::vector<std::string> patterns;
    };
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailuresBeforeLock = 3;
    static constexpr std::chrono::seconds kLock{30};
    // Addresses whose failures are remembered at once: a flood of addresses keeps no more.
    static constexpr size_t kMaxAddressesTracked = 4096;
    // A hash takes the server's thread for about 20 ms: at most this many are checked a second,
    // from every address together, so that logins from many addresses cannot stall the streams.
    static constexpr int kChecksPerSecond = 10;
    enum class Verdict { Accepted, Refused, Busy };

    // Throws std::runtime_error naming the file and line that is wrong, or the file when others
    // may read or change it.
    static SeedLinkUsers load(const std::string& path);
    explicit SeedLinkUsers(std::map<std::string, User> users) : users_(std::move(users)) {}

    // A new hash of `password` with a fresh salt; throws std::runtime_error when none can be made.
    static std::string hashPassword(const std::string& password);
    // Whether `text` has the form of a hash this class checks against.
    static bool isHash(const std::string& text);

    Verdict authenticate(const std::string& user, const std::string& password, const std::string& address,
                         Clock::time_point now = Clock::now()) const;
    // An empty user: not logged in.
    bool maySee(const std::string& user, const std::string& stationId) const;
    size_t addressesTracked() const { return failures_.size(); }

private:
    struct Failures {
        int count = 0;
        Clock::time_point lockedUntil{};
        Clock::time_point last{};
    };
    void makeRoom(Clock::time_point now) const;

    std::map<std::string, User> users_;
    mutable std::map<std::string, Failures> failures_;
    // The checks of the current second.
    mutable Clock::time_point secondStarted_{};
    mutable int checksThisSecond_ = 0;
};

// Refuses (std::runtime_error) a file of secrets that its group may change or others may read or
// change; `what` names it in the message.
void checkSecretFilePermissions(const std::string& path, const std::string& what);
