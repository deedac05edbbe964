// Floppy channel: both sides of the message exchange on one image file.
#include "floppy/floppy_io.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace FloppyIONS {

namespace {

const char kNotReady[] = "Stream is not ready!";
const char kNoGoodWhileSync[] = "I/O Stream reported no-good state while waiting for sync!";
const char kNoGoodWhileReceiving[] = "I/O Stream reported no-good state while receiving!";
const char kNoGoodWhileSending[] = "I/O Stream reported no-good state while sending!";
const char kSyncTimeout[] = "Timed-out while waiting for sync!";
const char kMissingWithNoCreate[] =
    "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE was "
    "specified!";
const char kCreateFailed[] = "Error while creating floppy I/O file!";

// The record of the last thrown error; every throw refreshes it and throws a copy.
FloppyIOException g_last_exception;

}  // namespace

FloppyIOException::FloppyIOException(int error_code, const std::string& error_message)
    : code(error_code), message(error_message) {}

const char* FloppyIOException::what() const noexcept {
    // Built on demand because code and message are public and may be changed after construction.
    try {
        what_text_ = message + ". Error code = " + std::to_string(code);
    } catch (...) {
        return "FloppyIOException";
    }
    return what_text_.c_str();
}

const FloppyIOException& last_floppy_exception() { return g_last_exception; }

FloppyIO::FloppyIO(const std::string& path, int flags) {
    // The stream's own exception mask is left off even with F_THROW: every stream failure is
    // checked here and reported as a FloppyIOException, so no other exception type escapes.
    throw_errors = (flags & F_THROW) != 0;

    const std::ios_base::openmode read_write = std::ios_base::in | std::ios_base::out | std::ios_base::binary;
    image_stream.reset(new std::fstream());
    if (flags & F_NOCREATE) {
        image_stream->open(path, read_write);
        if (!image_stream->is_open()) {
            image_stream->clear();
            image_stream->open(path, read_write | std::ios_base::trunc);
            if (!image_stream->is_open()) {
                set_error(FLOPPY_ERR_CREATE, kMissingWithNoCreate);
                return;
            }
            flags &= ~F_NORESET;  // a new image has no content worth keeping
        }
    } else {
        image_stream->open(path, read_write | std::ios_base::trunc);
        if (!image_stream->is_open()) {
            set_error(FLOPPY_ERR_CREATE, kCreateFailed);
            return;
        }
    }

    if (flags & F_GUEST) {
        output_offset = FLOPPY_AREA_SIZE;
        output_flag_offset = FLOPPY_GUEST_FLAG_OFFSET;
        input_offset = 0;
        input_flag_offset = FLOPPY_HOST_FLAG_OFFSET;
    } else {
        output_offset = 0;
        output_flag_offset = FLOPPY_HOST_FLAG_OFFSET;
        input_offset = FLOPPY_AREA_SIZE;
        input_flag_offset = FLOPPY_GUEST_FLAG_OFFSET;
    }
    input_size = FLOPPY_AREA_SIZE;
    output_size = FLOPPY_AREA_SIZE;
    sync_mode = (flags & F_SYNC) != 0;
    sync_timeout_s = 5;

    if (!(flags & F_NORESET)) reset_image();
}

FloppyIO::~FloppyIO() {
    if (image_stream && image_stream->is_open()) image_stream->close();
}

bool FloppyIO::stream_good() const { return image_stream && image_stream->is_open() && image_stream->good(); }

bool FloppyIO::ready() const { return last_error == 0 && stream_good(); }

void FloppyIO::reset_image() {
    if (!ready()) {
        set_error(FLOPPY_ERR_NOT_READY, kNotReady);
        return;
    }
    std::vector<char> zeros(static_cast<size_t>(image_size), 0);
    image_stream->seekp(0);
    image_stream->write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    image_stream->flush();
}

int FloppyIO::send(const std::string& data) {
    if (!ready()) return set_error(FLOPPY_ERR_NOT_READY, kNotReady);

    // The whole area is written so that no tail of a longer earlier message survives.
    std::vector<char> area(static_cast<size_t>(output_size), 0);
    size_t length = data.size();
    if (length > area.size() - 1) length = area.size() - 1;
    data.copy(area.data(), length);

    if (!stream_good()) return set_error(FLOPPY_ERR_STREAM, kNoGoodWhileSending);
    image_stream->seekp(output_offset);
    image_stream->write(area.data(), static_cast<std::streamsize>(area.size()));
    image_stream->flush();  // the data must reach the image before its flag does
    if (!stream_good()) return set_error(FLOPPY_ERR_STREAM, kNoGoodWhileSending);

    image_stream->seekp(output_flag_offset);
    image_stream->put(1);
    image_stream->flush();

    if (sync_mode) {
        int rc = wait_for_sync(output_flag_offset, 0, sync_timeout_s);
        if (rc < 0) return rc;
    }
    return static_cast<int>(length);
}

int FloppyIO::receive(std::string& data) {
    if (!ready()) return set_error(FLOPPY_ERR_NOT_READY, kNotReady);

    if (sync_mode) {
        int rc = wait_for_sync(input_flag_offset, 1, sync_timeout_s);
        if (rc < 0) return rc;
    }
    if (!stream_good()) return set_error(FLOPPY_ERR_STREAM, kNoGoodWhileReceiving);

    std::vector<char> area(static_cast<size_t>(input_size), 0);
    image_stream->seekg(input_offset);
    image_stream->read(area.data(), static_cast<std::streamsize>(area.size()));
    // A short image is damaged: its area is not acknowledged, so the sender sees it was not taken.
    if (!stream_good()) return set_error(FLOPPY_ERR_STREAM, kNoGoodWhileReceiving);

    image_stream->seekp(input_flag_offset);
    image_stream->put(0);
    image_stream->flush();

    size_t length = 0;
    while (length < area.size() && area[length] != 0) ++length;
    data.assign(area.data(), length);
    return static_cast<int>(length);
}

std::string FloppyIO::receive() {
    std::string data;
    receive(data);
    return data;
}

void FloppyIO::clear_error() {
    last_error = 0;
    error_text.clear();
    if (image_stream) image_stream->clear();
}

int FloppyIO::wait_for_sync(int offset, char value, int timeout_s) {
    const std::time_t deadline = std::time(nullptr) + timeout_s;
    for (;;) {
        if (timeout_s != 0 && std::time(nullptr) > deadline)
            return set_error(FLOPPY_ERR_TIMEOUT, kSyncTimeout);
        if (!stream_good()) return set_error(FLOPPY_ERR_STREAM, kNoGoodWhileSync);
        // Seeking drops the stream's buffer, so each read sees what the other side wrote.
        image_stream->seekg(offset);
        char current = 0;
        image_stream->get(current);
        if (stream_good() && current == value) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

int FloppyIO::set_error(int code, const std::string& message) {
    last_error = code;
    if (error_text.empty()) {
        error_text = message;
    } else {
        error_text = message + " (" + error_text + ")";
    }
    if (throw_errors) {
        g_last_exception.code = code;
        g_last_exception.message = message;
        throw FloppyIOException(g_last_exception);
    }
    return code;
}

}  // namespace FloppyIONS
