/*
 * Emulates USB devices on a umockdev test bed by answering the usbdevfs ioctls that libusb makes
 * on their device nodes. A submitted URB is completed at once or, for a bulk read with nothing to
 * deliver, parked in waitingReads_; finish puts it into reapable_, where the host's next reap
 * ioctl collects it. Bytes queued by send or by a responder fill parked reads in order. Ioctl
 * callbacks and test code share these queues under lock_, which serveReads, serveControl and
 * finish expect to be held.
 */
#include "emulatedusbbus.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the rest of the first line that begins with the tag: for "P: ", a line "P:
// /devices/usb1" gives "/devices/usb1".
std::string fieldOf(const std::string& description, const std::string& tag) {
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(tag, 0) == 0)
            return line.substr(tag.size());
    throw std::runtime_error("device description without " + tag);
}

} // namespace

// The dynamic loader reads LD_PRELOAD only at program start, so the environment is changed and the
// program executed anew. In that second run the check below finds the library and returns, which
// ends the recursion.
void runUnderUmockdevPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        return;
    std::string newPreload = kPreloadLibrary;
    if (preload != nullptr && *preload != '\0')
        newPreload += std::string(":") + preload;
    setenv("LD_PRELOAD", newPreload.c_str(), 1);
    // AddressSanitizer wants to come first among the preloaded libraries; here it need not.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // ThreadSanitizer: leave the test bed's own threads out of its reports.
    std::string tsan = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    tsan += std::string(tsan.empty() ? "" : ":") + "suppressions=" + MORVEL_USB_TEST_DATA + "/libusb/umockdev/tsan.supp";
    setenv("TSAN_OPTIONS", tsan.c_str(), 1);
    // The arguments are separated by NUL bytes here. Passing them on keeps options such as a test
    // filter for the second run.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    // These pointers refer to the strings in args, which must stay unchanged until execv. The list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // Reached only if execv fails. The program ends at once, since its tests would otherwise look
    // at the host's own USB bus.
    std::perror("execv");
    std::_Exit(1);
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() { g_object_unref(testbed_); }

std::string UsbTestbed::dataFile(const std::string& name) { return std::string(MORVEL_USB_TEST_DATA) + "/" + name; }

EmulatedUsbDevice::EmulatedUsbDevice(UMockdevTestbed* testbed, const std::string& descriptionFile)
    : testbed_(testbed), description_(readFile(descriptionFile)) {
    sysPath_ = "/sys" + fieldOf(description_, "P: ");
    devNode_ = "/dev/" + fieldOf(description_, "N: ");
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedUsbDevice::onIoctl), this);
}

EmulatedUsbDevice::~EmulatedUsbDevice() {
    if (plugged_)
        unplug();
    g_object_unref(handler_);
}

void EmulatedUsbDevice::plugIn() {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description_.c_str(), &error))
        throw std::runtime_error(error->message);
    if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, &error))
        throw std::runtime_error(error->message);
    // The event goes out last, when the node exists and its ioctls have a handler, so a listener
    // that opens the device right away is served.
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "add");
    plugged_ = true;
    std::lock_guard lock(lock_);
    gone_ = false;
}

// Setting gone_ first makes later submits fail with ENODEV. Parked reads then end with -ENODEV,
// and the host gets time to reap them before the device leaves the bus.
void EmulatedUsbDevice::unplug() {
    {
        std::lock_guard lock(lock_);
        gone_ = true;
        while (!waitingReads_.empty()) {
            finish(waitingReads_.front(), -ENODEV, 0);
            waitingReads_.pop_front();
        }
    }
    // Runs without lock_, because waitFor and the condition take it themselves and reap needs it
    // to empty the queue. After two seconds the removal goes on regardless.
    waitFor([this] {
        std::lock_guard lock(lock_);
        return reapable_.empty();
    }, std::chrono::seconds(2));
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    plugged_ = false;
    std::lock_guard lock(lock_);
    // URBs that the host has not reaped still hold two references each. Dropping them here also
    // lets a later plugIn start with empty queues.
    for (auto* queue : {&waitingReads_, &reapable_}) {
        for (Urb& urb : *queue)
            release(urb);
        queue->clear();
    }
}

void EmulatedUsbDevice::setResponder(Responder responder) {
    std::lock_guard lock(lock_);
    responder_ = std::move(responder);
}

void EmulatedUsbDevice::send(const byte_array& bytes) {
    std::lock_guard lock(lock_);
    toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    serveReads();
}

std::vector<byte_array> EmulatedUsbDevice::received() const {
    std::lock_guard lock(lock_);
    return received_;
}

void EmulatedUsbDevice::setString(int index, const std::string& text) {
    std::lock_guard lock(lock_);
    strings_[index] = text;
}

void EmulatedUsbDevice::useStatusFraming(size_t packetSize) {
    std::lock_guard lock(lock_);
    statusPacketSize_ = packetSize;
}

std::vector<EmulatedUsbDevice::ControlRequest> EmulatedUsbDevice::controlRequests() const {
    std::lock_guard lock(lock_);
    return controlRequests_;
}

int EmulatedUsbDevice::submittedReads() const {
    std::lock_guard lock(lock_);
    return submittedReads_;
}

void EmulatedUsbDevice::refuseClaims(bool refuse) {
    std::lock_guard lock(lock_);
    refuseClaims_ = refuse;
}

int EmulatedUsbDevice::emptyReads() const {
    std::lock_guard lock(lock_);
    return emptyReads_;
}

// Call it without lock_ held, since conditions may lock it themselves. The steps of 20 ms also
// notice changes made without a notify, such as reap emptying reapable_. The condition runs at
// least once, even with a zero timeout.
bool EmulatedUsbDevice::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

int EmulatedUsbDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<EmulatedUsbDevice*>(self)->handle(client) ? TRUE : FALSE;
}

bool EmulatedUsbDevice::handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request == USBDEVFS_SUBMITURB) {
        std::unique_lock lock(lock_);
        if (gone_) {
            lock.unlock();
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        }
    }
    switch (request) {
    case USBDEVFS_SUBMITURB:
        submit(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client);
        return true;
    case USBDEVFS_DISCARDURB:
        discard(client);
        return true;
    case USBDEVFS_CLAIMINTERFACE: {
        std::unique_lock lock(lock_);
        if (!refuseClaims_)
            return false;
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return true;
    }
    default:
        return false; // umockdev's own answers (claiming, capabilities, ...)
    }
}

void EmulatedUsbDevice::submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Accepted are control transfers on endpoint 0, in either direction since 0x7f masks the
    // direction bit, bulk reads on 0x81 and bulk writes on 0x02.
    const bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL && (urb->endpoint & 0x7f) == 0;
    const bool bulk = urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint == 0x81 || urb->endpoint == 0x02);
    if (!control && !bulk) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), nullptr);
    std::lock_guard lock(lock_);
    if (control) {
        serveControl({urbData, buffer});
    } else if (urb->endpoint == 0x02) {
        const auto* bytes = reinterpret_cast<const std::byte*>(buffer->data);
        received_.emplace_back(bytes, bytes + urb->buffer_length);
        if (responder_) {
            // The responder runs with lock_ held, so it must not call this device's locking
            // methods, such as send.
            const byte_array answer = responder_(received_.back());
            toSend_.insert(toSend_.end(), answer.begin(), answer.end());
        }
        finish({urbData, buffer}, 0, urb->buffer_length);
    } else {
        ++submittedReads_;
        waitingReads_.push_back({urbData, buffer});
    }
    serveReads();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Parses the eight-byte setup packet at the start of the buffer, whose 16-bit fields are
// little-endian, and puts the answer right behind it. Bytes 80 06 03 03 give value 0x0303: a
// string descriptor, type 3, with index 3.
void EmulatedUsbDevice::serveControl(Urb urb) {
    auto* bytes = reinterpret_cast<uint8_t*>(urb.buffer->data);
    const int requestType = bytes[0];
    const int request = bytes[1];
    const int value = bytes[2] | bytes[3] << 8;
    const int index = bytes[4] | bytes[5] << 8;
    const size_t length = size_t(bytes[6] | bytes[7] << 8);
    constexpr size_t kSetupSize = 8;
    std::vector<uint8_t> answer;
    if (requestType == 0x80 && request == 6 && (value >> 8) == 3) {
        const int stringIndex = value & 0xff;
        if (stringIndex == 0) {
            answer = {4, 3, 0x09, 0x04}; // one language: English (US)
        } else if (auto it = strings_.find(stringIndex); it != strings_.end()) {
            // The descriptor holds its own length, the type 3 and two bytes per character: "AB"
            // becomes 6, 3, 'A', 0, 'B', 0. The length byte has room for 126 characters, 2 + 2 *
            // 126 = 254.
            answer = {uint8_t(2 + 2 * it->second.size()), 3};
            for (char c : it->second) {
                answer.push_back(uint8_t(c));
                answer.push_back(0);
            }
        } else {
            finish(urb, -EPIPE, 0); // a stall, as for an unknown string
            return;
        }
    } else {
        controlRequests_.push_back({requestType, request, value, index});
        if (requestType & 0x80)
            answer.assign(length, 0);
    }
    // The host gets no more than it asked for or has room for: a request for 2 bytes of a 6-byte
    // descriptor gets just its length and type. An OUT request has an empty answer and ends with 0
    // bytes.
    const size_t n = std::min({answer.size(), length, size_t(urb.buffer->data_len) - kSetupSize});
    std::copy_n(answer.begin(), n, bytes + kSetupSize);
    finish(urb, 0, int(n));
}

void EmulatedUsbDevice::serveReads() {
    while (statusPacketSize_ > 0 && !waitingReads_.empty()) {
        Urb read = waitingReads_.front();
        waitingReads_.pop_front();
        auto* out = reinterpret_cast<std::byte*>(read.buffer->data);
        const size_t capacity = size_t(read.buffer->data_len);
        size_t written = 0;
        // Runs at least once, so a read with nothing to send still ends with two status bytes.
        // With packets of 64, a buffer of 256 and 100 bytes queued, the packets carry 62 and 38
        // bytes, 104 in all with status. Another packet is begun only if a full one still fits.
        do {
            out[written++] = std::byte{0x01};
            out[written++] = std::byte{0x60};
            const size_t n = std::min({statusPacketSize_ - 2, toSend_.size(), capacity - written});
            std::copy_n(toSend_.begin(), n, out + written);
            toSend_.erase(toSend_.begin(), toSend_.begin() + std::ptrdiff_t(n));
            written += n;
        } while (!toSend_.empty() && capacity - written >= statusPacketSize_);
        finish(read, 0, int(written));
    }
    // Without framing a read stays parked until there is data. With 100 bytes queued, two parked
    // reads of 64 bytes end with 64 and 36.
    while (!toSend_.empty() && !waitingReads_.empty()) {
        Urb read = waitingReads_.front();
        waitingReads_.pop_front();
        const size_t n = std::min(size_t(read.buffer->data_len), toSend_.size());
        std::copy_n(toSend_.begin(), n, reinterpret_cast<std::byte*>(read.buffer->data));
        toSend_.erase(toSend_.begin(), toSend_.begin() + std::ptrdiff_t(n));
        finish(read, 0, int(n));
    }
}

void EmulatedUsbDevice::finish(Urb urb, int status, int actualLength) {
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    fields->status = status;
    fields->actual_length = actualLength;
    reapable_.push_back(urb);
    changed_.notify_all();
}

void EmulatedUsbDevice::reap(UMockdevIoctlClient* client) {
    std::unique_lock lock(lock_);
    if (reapable_.empty()) {
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    Urb urb = reapable_.front();
    reapable_.pop_front();
    lock.unlock();
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // The host gets back the address of its own URB, by which it recognizes the transfer. The
    // references are dropped only after the answer has been sent.
    umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    release(urb);
}

// The ioctl argument is the client's URB address itself, compared with the address each parked
// read came from. A cancelled read ends with -ENOENT and must still be reaped; one that has
// already finished is not found and yields EINVAL.
void EmulatedUsbDevice::discard(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof(address));
    std::lock_guard lock(lock_);
    for (auto it = waitingReads_.begin(); it != waitingReads_.end(); ++it) {
        if (it->urb->client_addr != address)
            continue;
        Urb urb = *it;
        waitingReads_.erase(it);
        // Counts cancelled reads alone: those ended by unplug or answered with bare status bytes
        // are left out.
        ++emptyReads_;
        finish(urb, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void EmulatedUsbDevice::release(Urb& urb) {
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
}
