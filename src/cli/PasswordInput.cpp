/*
 * Reads a password from the first line of a file, from one line of standard input, or from a
 * terminal prompt with echo switched off, and reports each failure through the caller's `problem`
 * string. The prompt path first checks that standard input is a terminal, then reads once, or
 * twice to confirm, through ReadWithoutEcho. Every source drops one trailing carriage return, so a
 * line ending in CRLF gives the same password as one ending in LF.
 */
#include "cli/PasswordInput.h"

#include "support/FileSystem.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace kestrova::cli {

namespace {

std::string FirstLine(const std::string& text) {
    // When there is no newline, find returns npos and substr takes the whole text;
    // "secret\r\nmore" gives "secret". An empty file gives an empty password, not a failure.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// One line from the terminal with its echo off; the echo comes back however
// the read ends.
std::optional<std::string> ReadWithoutEcho(const std::string& prompt) {
    termios saved{};
    // tcgetattr fails when standard input is a pipe or file; the settings are then left alone, but
    // the line is still read.
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the cursor leaves the prompt line after the hidden
        // input.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // The prompt goes to standard error, which keeps standard output free for the command's own
    // output.
    std::cerr << prompt << std::flush;
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // The saved settings are restored before the read result is checked, so end of input also
    // brings the echo back.
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

std::optional<std::string> PasswordFromFile(const std::string& path, std::string& problem) {
    // ReadFileBytes is given a limit of 64 KiB.
    const auto bytes = ReadFileBytes(path, 64u * 1024u);
    if (!bytes) {
        problem = "cannot read the password file " + path;
        return std::nullopt;
    }
    return FirstLine(*bytes);
}

std::optional<std::string> PasswordFromStdin(std::string& problem) {
    std::string line;
    // Only end of input before any line fails; an empty line is returned as an empty password.
    if (!std::getline(std::cin, line)) {
        problem = "--password-stdin: standard input holds no line";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> PasswordFromPrompt(const std::string& prompt, bool confirm,
                                              std::string& problem) {
    if (!StdinIsTerminal()) {
        problem = "no password given, and standard input is no terminal to ask on "
                  "(use --password-file FILE or --password-stdin)";
        return std::nullopt;
    }
    const auto first = ReadWithoutEcho(prompt);
    if (!first) {
        problem = "no password was typed";
        return std::nullopt;
    }
    if (confirm) {
        const auto second = ReadWithoutEcho("Again: ");
        // A second read that ends without a line counts as a mismatch.
        if (!second || *second != *first) {
            problem = "the two passwords typed differ";
            return std::nullopt;
        }
    }
    return first;
}

} // namespace kestrova::cli
