#pragma once

struct Invocation;

// Runs the command on every recorder it names, one morvelctl for each, and reports them together
// (text blocks or a table, or JSON Lines); returns the exit status: 0 when every recorder did it,
// 1 when any did not. Throws UsageError for what makes the command unusable before anything runs.
int runOnFleet(const Invocation& invocation);
