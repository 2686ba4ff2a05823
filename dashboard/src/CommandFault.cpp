#include "Faults.h"

#include <charconv>

namespace tallowmere::dashboard {

namespace {

std::string_view commandName(Command command)
{
    switch (command) {
    case Command::resolveProfile:
        return "RESOLVE_PROFILE";
    case Command::nativeUpdatePrepare:
        return "NATIVE_UPDATE_PREPARE";
    case Command::nativeUpdateFinish:
        return "NATIVE_UPDATE_FINISH";
    case Command::migrateMacServices:
        return "MIGRATE_MAC_SERVICES";
    case Command::prepareUninstall:
        return "PREPARE_UNINSTALL";
    }
    return "UNKNOWN";
}

// Readable text that is longer than the 4096 bytes the shell keeps of it.
std::string longText(std::size_t size)
{
    static constexpr std::string_view sentence = "The injected failure keeps writing to standard error. ";
    std::string text;
    while (text.size() < size) {
        text.append(sentence);
    }
    text.resize(size);
    return text;
}

} // namespace

std::string faultBytes(std::string_view description)
{
    if (description == "empty") {
        return {};
    }
    if (description == "invalid-utf8") {
        return "Backup failed: \xff\xfe\xfd\n";
    }
    if (description == "long") {
        return longText(5000);
    }
    if (description == "split-utf8") {
        // Bytes 4096 and 4097 are one two-byte character, so the first 4096 bytes end inside it.
        return longText(4095) + "\xc3\xa9" + "and more text after the cut.\n";
    }
    if (description.starts_with("text:")) {
        return std::string(description.substr(5));
    }
    throw FaultError("Unknown fault byte description \"" + std::string(description)
                     + "\": use empty, invalid-utf8, long, split-utf8 or text:<bytes>.");
}

std::optional<CommandFault> readCommandFault(Command command)
{
    const std::string name(commandName(command));
    const auto status = faultVariable(name + "_STATUS");
    if (!status) {
        return std::nullopt;
    }
    CommandFault fault;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(status->data(), status->data() + status->size(), value);
    if (status->empty() || error != std::errc() || end != status->data() + status->size() || value > 255) {
        throw FaultError("TALLOWMERE_DASHBOARD_FAULT_" + name + "_STATUS=" + *status
                         + " is not an exit status from 0 to 255.");
    }
    fault.status = static_cast<int>(value);
    if (const auto out = faultVariable(name + "_STDOUT")) {
        fault.standardOutput = faultBytes(*out);
    }
    if (const auto err = faultVariable(name + "_STDERR")) {
        fault.standardError = faultBytes(*err);
    } else if (fault.status != 0) {
        fault.standardError = "Injected failure of " + name + ".\n";
    }
    return fault;
}

} // namespace tallowmere::dashboard
