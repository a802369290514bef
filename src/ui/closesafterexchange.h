#pragma once

#include <functional>

// A tab that must finish an exchange with its recorder before it goes (the end request of an
// upload that closing interrupted). It ignores the close event and says closing(); once the
// exchange has ended it calls the closer its page gave it, and the page closes then.
class ClosesAfterExchange {
public:
    virtual ~ClosesAfterExchange() = default;
    virtual bool closing() const = 0;
    void setCloser(std::function<void()> closer) { closer_ = std::move(closer); }

protected:
    void closeNow() const {
        if (closer_)
            closer_();
    }

private:
    std::function<void()> closer_;
};
