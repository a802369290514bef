#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfsettings.h"

// The standard chunk definitions of a Morvel-8 recorder, registered in the order in which their
// chunks appear in every settings container the program sends. Both versions of the GPS and NTP
// chunks are registered: the recorder takes the versions it knows.
void registerMorvel8SettingsChunks(MdxfSettings& settings);

// A settings object with the standard definitions registered and no values yet.
MdxfSettings::Ptr createMorvel8MdxfSettings();
