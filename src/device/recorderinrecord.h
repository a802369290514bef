#pragma once

#include <QString>
#include <cstdint>
#include <string>

class Device;

// The log's record of what the operator did to which recorder: one info record per action that
// changes a recorder, with its outcome:
//   "Operator action: VAULT7 (serial 0000ABCD, tcp://10.0.0.7:5513): reboot: done"
void recordOperatorAction(const std::string& recorder, const std::string& action, const std::string& outcome);

// How the log names a recorder in its record of what the operator did to it:
// "VAULT7 (serial 0000ABCD, tcp://10.0.0.7:5513)". Recorders set up alike share a name, and an
// address may come to hold another recorder: the three together say which unit it was.
std::string recorderInRecord(const QString& name, uint32_t serial, const QString& address);
std::string recorderInRecord(const Device& device);
