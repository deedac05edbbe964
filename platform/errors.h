// Error codes of the platform layer and their fixed texts.
//
// Every operation that can fail returns an int: 0 for success, one of the
// negative codes below for a failure. Positive codes 404..504 are HTTP
// statuses that share the text table.
#pragma once

constexpr int E_MALLOC = -101;
constexpr int E_READ = -102;
constexpr int E_WRITE = -103;
constexpr int E_FWRITE = -105;
constexpr int E_FOPEN = -108;
constexpr int E_RENAME = -109;
constexpr int E_UNLINK = -110;
constexpr int E_OPENDIR = -111;
constexpr int E_XML_SYNTAX = -112;
constexpr int E_NULL_POINTER = -116;
constexpr int E_BUFFER_OVERFLOW = -118;
constexpr int E_OPEN = -121;
constexpr int E_CAUGHT_SIGNAL = -125;
constexpr int E_BAD_FORMAT = -126;
constexpr int E_GETRUSAGE = -132;
constexpr int E_GETADDRINFO = -135;
constexpr int E_READDIR = -143;
constexpr int E_SHMGET = -144;
constexpr int E_SHMCTL = -145;
constexpr int E_SHMAT = -146;
constexpr int E_FORK = -147;
constexpr int E_EXEC = -148;
constexpr int E_NOT_EXITED = -149;
constexpr int E_SOCKET = -153;
constexpr int E_FCNTL = -154;
constexpr int E_NOT_FOUND = -161;
constexpr int E_KILL = -164;
constexpr int E_INVALID_PARAM = -178;
constexpr int E_SIGNAL_OP = -179;
constexpr int E_BIND = -180;
constexpr int E_TIMEOUT = -182;
constexpr int E_MKDIR = -192;
constexpr int E_ALREADY_RUNNING = -194;
constexpr int E_FFLUSH = -216;
constexpr int E_FSYNC = -217;
constexpr int E_TRUNCATE = -218;
constexpr int E_CHOWN = -223;
constexpr int E_BAD_FILENAME = -225;
constexpr int E_RMDIR = -227;

// Short English text for a code, for log lines. A code without a text of its
// own gives "Error <code>" in one static buffer that the next such call
// overwrites, so use the text before asking again.
const char* zarvo_error_text(int code);
