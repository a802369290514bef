#pragma once

#include <boost/circular_buffer.hpp>

// Writes a ring's free room once and keeps its contents: the memory becomes resident when the
// capacity is set, so the program's size is what it will stay, rather than growing page by page
// over the minutes a stream takes to fill its rings.
template <class T>
void touchFreeRoom(boost::circular_buffer<T>& ring) {
    const size_t kept = ring.size();
    ring.resize(ring.capacity());
    ring.erase_end(ring.size() - kept);
}
