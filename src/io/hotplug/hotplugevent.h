#pragma once

// What a line service reports about a recorder on USB or behind an FTDI bridge.
enum HotplugEvent { Attached = 0, Detached = 1 };
