// The VBoxManage stand-in's command log (<home>/sim-commands.log): one line
// per invocation, arguments as double-quoted tokens.
#pragma once

#include <map>
#include <string>
#include <vector>

// Every invocation so far, each as its decoded arguments.
std::vector<std::vector<std::string>> read_command_log(const std::string& home);

// A short name for an invocation: the command and, for commands with
// subcommands, the word that says what it does ("showvminfo",
// "controlvm pause", "snapshot take", "modifyvm").
std::string command_kind(const std::vector<std::string>& arguments);

// Invocations [from, to) counted by kind.
std::map<std::string, int> count_kinds(const std::vector<std::vector<std::string>>& log, size_t from,
                                       size_t to);
