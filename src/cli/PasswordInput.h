#pragma once
// Where kestrova-admin takes a password from without it ever standing on the
// command line (where every local user sees it in the process list): a file,
// standard input, or a prompt on the terminal that does not echo.

#include <optional>
#include <string>

namespace kestrova::cli {

// The first line of FILE (without its line end); nullopt with `problem` set
// when it cannot be read.
std::optional<std::string> PasswordFromFile(const std::string& path, std::string& problem);

// The first line of standard input.
std::optional<std::string> PasswordFromStdin(std::string& problem);

// Asks on the terminal (standard input) with echo off; with `confirm` asks a
// second time and refuses two different answers. nullopt with `problem` set
// when standard input is no terminal.
std::optional<std::string> PasswordFromPrompt(const std::string& prompt, bool confirm,
                                              std::string& problem);

// True when standard input is a terminal.
bool StdinIsTerminal();

// The warning for a password given on the command line.
constexpr const char* kPasswordOnCommandLineWarning =
    "warning: a password on the command line is visible to every local user in the process "
    "list; use --password-file FILE, --password-stdin, or leave it out to be asked";

} // namespace kestrova::cli
