#pragma once

#include <QString>
#include <cstdint>

// Byte counts in binary multiples with one decimal: "512 B", "1.5 KiB", "3.2 GiB".
QString readableBytes(int64_t bytes);
// A duration as "m:ss", or "h:mm:ss" from one hour on.
QString readableDuration(int64_t seconds);
