#include "platform/errors.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

struct CODE_TEXT {
    int code;
    const char* text;
};

// Every code with a text of its own, as the client and the logs expect it.
const CODE_TEXT expected_texts[] = {
    {0, "Success"},
    {404, "HTTP file not found"},
    {407, "HTTP proxy authentication failure"},
    {416, "HTTP range request error"},
    {417, "HTTP expectation failed"},
    {500, "HTTP internal server error"},
    {501, "HTTP not implemented"},
    {502, "HTTP bad gateway"},
    {503, "HTTP service unavailable"},
    {504, "HTTP gateway timeout"},
    {-100, "select() failed"},
    {-101, "malloc() failed"},
    {-102, "read() failed"},
    {-103, "write() failed"},
    {-104, "fread() failed"},
    {-105, "fwrite() failed"},
    {-106, "system I/O error"},
    {-107, "connect() failed"},
    {-108, "fopen() failed"},
    {-109, "rename() failed"},
    {-110, "unlink() failed"},
    {-111, "opendir() failed"},
    {-112, "unexpected XML tag or syntax"},
    {-113, "can't resolve hostname"},
    {-114, "file download timed out"},
    {-115, "file upload timed out"},
    {-116, "unexpected null pointer"},
    {-117, "unexpected negative value"},
    {-118, "buffer overflow"},
    {-119, "md5 checksum failed for file"},
    {-120, "RSA key check failed for file"},
    {-121, "open() failed"},
    {-122, "dup() failed"},
    {-123, "no signature"},
    {-124, "thread failure"},
    {-125, "caught signal"},
    {-126, "bad file format"},
    {-127, "transient upload error"},
    {-128, "permanent upload error"},
    {-129, "user preferences say can't start work"},
    {-130, "already attached to project"},
    {-131, "file size too big"},
    {-132, "getrusage() failed"},
    {-133, "benchmark failed"},
    {-134, "hex format key data bad"},
    {-135, "getaddrinfo() failed"},
    {-136, "no database rows found in lookup/enumerate"},
    {-137, "database lookup not unique"},
    {-138, "can't connect to database"},
    {-139, "gets()/fgets() failedj"},
    {-140, "scanf()/fscanf() failed"},
    {-143, "readdir() failed"},
    {-144, "shmget() failed"},
    {-145, "shmctl() failed"},
    {-146, "shmat() failed"},
    {-147, "fork() failed"},
    {-148, "exec() failed"},
    {-149, "process didn't exit"},
    {-150, "system call not implemented"},
    {-151, "gethostname() failed"},
    {-152, "netopen() failed"},
    {-153, "socket() failed"},
    {-154, "fcntl() failed"},
    {-155, "authentication error"},
    {-156, "scheduler shared memory contents bad"},
    {-157, "async select() failed"},
    {-158, "bad result state"},
    {-159, "can't init database"},
    {-160, "state files have redundant entries"},
    {-161, "not found"},
    {-162, "no exit status in scheduler request"},
    {-163, "file missing"},
    {-164, "kill() or TerminateProcess() failed"},
    {-165, "semget() failed"},
    {-166, "semctl() failed"},
    {-167, "semop() failed"},
    {-168, "ftok() failed"},
    {-169, "SOCKS: unknown error"},
    {-170, "SOCKS: request failed"},
    {-171, "SOCKS: bad user password"},
    {-172, "SOCKS: unknown server version"},
    {-173, "SOCKS: unsupported"},
    {-174, "SOCKS: can't reach host"},
    {-175, "SOCKS: connection refused"},
    {-176, "timer init"},
    {-178, "invalid parameter"},
    {-179, "signal op"},
    {-180, "bind() failed"},
    {-181, "listen() failed"},
    {-182, "timeout"},
    {-183, "project down"},
    {-184, "transient HTTP error"},
    {-185, "result start failed"},
    {-186, "result download failed"},
    {-187, "result upload failed"},
    {-189, "invalid URL"},
    {-190, "bad major version"},
    {-191, "no option"},
    {-192, "mkdir() failed"},
    {-193, "invalid event"},
    {-194, "already running"},
    {-195, "no app version"},
    {-196, "user already did result for this workunit"},
    {-197, "result aborted via GUI"},
    {-198, "insufficient resources"},
    {-199, "retry"},
    {-200, "wrong size"},
    {-201, "user permission"},
    {-202, "can't get shared mem segment name"},
    {-203, "no available network connection"},
    {-204, "operation in progress"},
    {-205, "bad email address"},
    {-206, "bad password"},
    {-208, "account creation disabled"},
    {-209, "Couldn't start master page download"},
    {-210, "Couldn't download master page"},
    {-211, "Couldn't parse master page"},
    {-212, "Invalid account key"},
    {-213, "Couldn't write account file"},
    {-216, "fflush() failed"},
    {-217, "fsync() failed"},
    {-218, "truncate() failed"},
    {-222, "getgrnam() failed"},
    {-223, "chown() failed"},
    {-224, "permanent HTTP error"},
    {-225, "file name is empty or has '..'"},
    {-226, "application exited too many times"},
    {-227, "rmdir() failed"},
    {-229, "symlink() failed"},
    {-230, "DB connection lost during enumeration"},
    {-231, "encryption error"},
    {-232, "job was aborted on client exit"},
    {-235, "a /proc entry was not parsed correctly"},
    {-237, "pipe() failed"},
    {-238, "HTTPS needed"},
};

TEST(ErrorText, EveryCodeOfTheTableHasItsText) {
    for (const CODE_TEXT& entry : expected_texts) {
        EXPECT_STREQ(entry.text, zarvo_error_text(entry.code)) << "code " << entry.code;
    }
}

TEST(ErrorText, NoOtherCodeHasATextOfItsOwn) {
    std::set<int> known;
    for (const CODE_TEXT& entry : expected_texts) known.insert(entry.code);
    ASSERT_EQ(135u, known.size());
    for (int code = -300; code <= 600; ++code) {
        if (known.count(code)) continue;
        EXPECT_EQ("Error " + std::to_string(code), zarvo_error_text(code));
    }
}

TEST(ErrorText, GapsInTheRangeAreNumbers) {
    const int gaps[] = {-141, -142, -177, -188, -207, -214, -215, -219, -220, -221, -228, -233, -234, -236};
    for (int code : gaps) {
        EXPECT_EQ("Error " + std::to_string(code), zarvo_error_text(code));
    }
}

TEST(ErrorText, NamedCodesCarryTheirNumbers) {
    const CODE_TEXT named[] = {
        {E_MALLOC, "malloc() failed"},
        {E_WRITE, "write() failed"},
        {E_FWRITE, "fwrite() failed"},
        {E_FOPEN, "fopen() failed"},
        {E_RENAME, "rename() failed"},
        {E_UNLINK, "unlink() failed"},
        {E_OPENDIR, "opendir() failed"},
        {E_XML_SYNTAX, "unexpected XML tag or syntax"},
        {E_NULL_POINTER, "unexpected null pointer"},
        {E_BUFFER_OVERFLOW, "buffer overflow"},
        {E_OPEN, "open() failed"},
        {E_BAD_FORMAT, "bad file format"},
        {E_GETRUSAGE, "getrusage() failed"},
        {E_GETADDRINFO, "getaddrinfo() failed"},
        {E_READDIR, "readdir() failed"},
        {E_SHMGET, "shmget() failed"},
        {E_SHMCTL, "shmctl() failed"},
        {E_SHMAT, "shmat() failed"},
        {E_FORK, "fork() failed"},
        {E_EXEC, "exec() failed"},
        {E_NOT_EXITED, "process didn't exit"},
        {E_SOCKET, "socket() failed"},
        {E_FCNTL, "fcntl() failed"},
        {E_NOT_FOUND, "not found"},
        {E_KILL, "kill() or TerminateProcess() failed"},
        {E_INVALID_PARAM, "invalid parameter"},
        {E_SIGNAL_OP, "signal op"},
        {E_BIND, "bind() failed"},
        {E_TIMEOUT, "timeout"},
        {E_MKDIR, "mkdir() failed"},
        {E_ALREADY_RUNNING, "already running"},
        {E_FFLUSH, "fflush() failed"},
        {E_FSYNC, "fsync() failed"},
        {E_TRUNCATE, "truncate() failed"},
        {E_CHOWN, "chown() failed"},
        {E_RMDIR, "rmdir() failed"},
    };
    for (const CODE_TEXT& entry : named) {
        EXPECT_STREQ(entry.text, zarvo_error_text(entry.code)) << "code " << entry.code;
    }
}

}  // namespace
