// A floppy disk image used as a two-way message channel between this program
// (the host side) and software inside the guest.
//
// Image layout (28672 bytes):
//   [0, 14335)        host-to-guest data area
//   [14335, 28670)    guest-to-host data area
//   28670             host-to-guest flag (1 = message waiting, 0 = taken)
//   28671             guest-to-host flag
// A message is the bytes of its area up to the first zero byte. The sender
// writes the whole area (message, then zero padding) before setting its flag;
// the receiver clears the flag only after reading the area.
//
// Errors come back as negative codes, or with F_THROW as FloppyIOException.
// Not thread safe: one side of one image per object.
#ifndef VMHARBOR_FLOPPY_FLOPPY_IO_H
#define VMHARBOR_FLOPPY_FLOPPY_IO_H

#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace FloppyIONS {

// Construction flags (bit set).
enum {
    F_NORESET = 0x01,   // keep the image content after opening
    F_NOCREATE = 0x02,  // open an existing image as it is (created only when missing)
    F_SYNC = 0x04,      // send waits for the acknowledgement, receive for a message
    F_THROW = 0x08,     // report errors by throwing FloppyIOException
    F_GUEST = 0x10,     // act as the guest side
};

// Error codes.
enum {
    FLOPPY_ERR_STREAM = -1,     // the image stream is not in a good state
    FLOPPY_ERR_TIMEOUT = -2,    // synchronised wait timed out
    FLOPPY_ERR_CREATE = -3,     // the image could not be opened or created
    FLOPPY_ERR_NOT_READY = -4,  // operation on a channel that is not ready
};

constexpr int FLOPPY_IMAGE_SIZE = 28672;
constexpr int FLOPPY_AREA_SIZE = 14335;
constexpr int FLOPPY_MAX_MESSAGE = FLOPPY_AREA_SIZE - 1;
constexpr int FLOPPY_HOST_FLAG_OFFSET = 28670;
constexpr int FLOPPY_GUEST_FLAG_OFFSET = 28671;

class FloppyIOException : public std::exception {
public:
    int code = 0;
    std::string message;

    FloppyIOException() = default;
    FloppyIOException(int code, const std::string& message);
    // The message, then ". Error code = " and the code in decimal.
    const char* what() const noexcept override;

private:
    mutable std::string what_text_;  // storage for what()
};

// The record of the last error thrown by any channel of this process.
const FloppyIOException& last_floppy_exception();

class FloppyIO {
public:
    // Opens or creates the image at `path`; never fails by itself, check ready().
    FloppyIO(const std::string& path, int flags = 0);
    virtual ~FloppyIO();

    FloppyIO(const FloppyIO&) = delete;
    FloppyIO& operator=(const FloppyIO&) = delete;

    int input_offset = 0;
    int input_size = FLOPPY_AREA_SIZE;
    int output_offset = 0;
    int output_size = FLOPPY_AREA_SIZE;
    int input_flag_offset = 0;
    int output_flag_offset = 0;
    bool sync_mode = false;
    int sync_timeout_s = 5;  // 0 waits without limit
    int last_error = 0;
    std::string error_text;
    bool throw_errors = false;
    std::unique_ptr<std::fstream> image_stream;
    int image_size = FLOPPY_IMAGE_SIZE;

    // True when no error is recorded and the stream is good.
    bool ready() const;

    // Writes one message (cut to 14334 bytes); returns the bytes written or a
    // negative code. In sync mode waits until the other side took it.
    int send(const std::string& data);

    // Fills `data` with the other side's message and returns its length, or a
    // negative code. In sync mode waits until a message is there.
    int receive(std::string& data);
    std::string receive();

    // Forgets the recorded errors and the stream's error state.
    void clear_error();

private:
    void reset_image();
    int wait_for_sync(int offset, char value, int timeout_s);
    // Records the error (newest text first, older ones nested in parentheses),
    // throws when asked to, and returns `code`.
    int set_error(int code, const std::string& message);
    bool stream_good() const;
};

}  // namespace FloppyIONS

#endif  // VMHARBOR_FLOPPY_FLOPPY_IO_H
