/*
 * Builds the table of commands on the first call by letting the register functions append their
 * entries in turn; the table then stays unchanged, so a pointer to an entry remains valid.
 */
#include "commands.h"
#include "commandsupport.h"

const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> commands;
        registerDeviceCommands(commands);
        registerSettingsCommands(commands);
        registerStorageCommands(commands);
        registerStreamCommand(commands);
        registerTimetableCommands(commands);
        registerCalibrateCommands(commands);
        registerFirmwareCommand(commands);
        registerScanCommand(commands);
        registerPsdCommand(commands);
        return commands;
    }();
    return table;
}
