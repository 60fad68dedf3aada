/*
 * Drives the bzip2 library in both directions over one BzStream type, which pairs each start with
 * its end. bz_compress pulls plain chunks and writes the output to a descriptor until the stream
 * is finished, while BzSource decompresses only as its reader asks. In both, the library's next_in
 * points into an input buffer, which is therefore refilled only when avail_in has dropped to 0.
 */
#include "turnlog/bzip2_stream.h"

#include <algorithm>
#include <string_view>

#include "orv/types.h"

namespace velmora::turnlog {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kBlockSize100k = 9;  // bzip2's own default
constexpr int kDefaultWorkFactor = 0;

[[noreturn]] void bz_fail(int code, const char* doing, const std::string& what) {
  throw orv::UserError("bzip2 error " + bz_error_name(code) + " while " + doing + " " + what);
}

}  // namespace

std::string bz_error_name(int code) {
  switch (code) {
    case BZ_SEQUENCE_ERROR: return "BZ_SEQUENCE_ERROR";
    case BZ_PARAM_ERROR: return "BZ_PARAM_ERROR";
    case BZ_MEM_ERROR: return "BZ_MEM_ERROR";
    case BZ_DATA_ERROR: return "BZ_DATA_ERROR";
    case BZ_DATA_ERROR_MAGIC: return "BZ_DATA_ERROR_MAGIC";
    case BZ_IO_ERROR: return "BZ_IO_ERROR";
    case BZ_UNEXPECTED_EOF: return "BZ_UNEXPECTED_EOF";
    case BZ_OUTBUFF_FULL: return "BZ_OUTBUFF_FULL";
    case BZ_CONFIG_ERROR: return "BZ_CONFIG_ERROR";
    default: return "code " + std::to_string(code);
  }
}

BzStream::BzStream(Direction direction) : direction_(direction) { start(); }

BzStream::~BzStream() { end(); }

void BzStream::start() {
  int rc = direction_ == Direction::Compress ? BZ2_bzCompressInit(&stream_, kBlockSize100k, 0, kDefaultWorkFactor)
                                             : BZ2_bzDecompressInit(&stream_, 0, 0);
  if (rc != BZ_OK) throw orv::UserError("bzip2 error " + bz_error_name(rc) + " while starting a stream");
}

void BzStream::end() {
  if (direction_ == Direction::Compress) BZ2_bzCompressEnd(&stream_);
  else BZ2_bzDecompressEnd(&stream_);
}

// Clearing stream_ also wipes its input position, hence the two saved fields. If a stream ends 100
// bytes into a 300-byte chunk, the next one starts with the remaining 200.
void BzStream::restart() {
  char* next_in = stream_.next_in;
  unsigned avail_in = stream_.avail_in;
  end();
  stream_ = bz_stream{};
  start();
  stream_.next_in = next_in;
  stream_.avail_in = avail_in;
}

void bz_compress(ByteSource& plain, int fd, const std::string& what) {
  BzStream stream(BzStream::Direction::Compress);
  bz_stream* s = stream.get();
  std::vector<char> input(kChunk), output(kChunk);
  bool input_done = false;
  for (;;) {
    if (s->avail_in == 0 && !input_done) {
      std::size_t n = plain.read(input.data(), input.size());
      // An empty read switches to BZ_FINISH for good; the library accepts neither new input nor a
      // return to BZ_RUN after that.
      input_done = n == 0;
      s->next_in = input.data();
      s->avail_in = static_cast<unsigned>(n);
    }
    s->next_out = output.data();
    s->avail_out = static_cast<unsigned>(output.size());
    // Finishing can take several calls, since the compressed block may be larger than one output
    // chunk; only BZ_STREAM_END says that all of it has come out.
    int rc = BZ2_bzCompress(s, input_done ? BZ_FINISH : BZ_RUN);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) bz_fail(rc, "compressing", what);
    write_or_raise(fd, std::string_view(output.data(), output.size() - s->avail_out), what);
    if (rc == BZ_STREAM_END) return;
  }
}

BzSource::BzSource(ByteSource& compressed, End end, std::string what)
    : compressed_(compressed), end_(end), what_(std::move(what)), input_(kChunk) {}

// Loops because a library call may take input without producing anything, and giving 0 then would
// look like the end to the caller.
std::size_t BzSource::read(char* buffer, std::size_t size) {
  bz_stream* s = stream_.get();
  while (!finished_ && size > 0) {
    if (s->avail_in == 0 && !input_exhausted_) {
      std::size_t n = compressed_.read(input_.data(), input_.size());
      input_exhausted_ = n == 0;
      s->next_in = input_.data();
      s->avail_in = static_cast<unsigned>(n);
    }
    // Checked after the refill: only now is it known whether the source ended with the last stream
    // or a further one follows.
    if (between_streams_) {
      if (s->avail_in == 0) {
        finished_ = true;
        return 0;
      }
      stream_.restart();
      between_streams_ = false;
    }
    s->next_out = buffer;
    // The cap keeps a large size within the library's unsigned counter; the caller gets a short
    // read and asks again.
    s->avail_out = static_cast<unsigned>(std::min(size, kChunk));
    unsigned before = s->avail_out;
    int rc = BZ2_bzDecompress(s);
    // The last bytes may arrive together with the end of the stream, so the flag is set here and
    // they are still returned below.
    if (rc == BZ_STREAM_END) (end_ == End::Required ? between_streams_ : finished_) = true;
    else if (rc != BZ_OK) bz_fail(rc, "decompressing", what_);
    std::size_t produced = before - s->avail_out;
    if (produced > 0) return produced;
    // Reached only when nothing was produced, so output the library still held has been handed out
    // before the input counts as cut short. With End::Reported finished_ stays false.
    if (!finished_ && !between_streams_ && s->avail_in == 0 && input_exhausted_) {
      if (end_ == End::Required) bz_fail(BZ_UNEXPECTED_EOF, "decompressing", what_);
      return 0;
    }
  }
  return 0;
}

// Bytes left over from the last chunk are looked at first. Otherwise the test takes one byte from
// the source, which is then lost to later readers.
bool BzSource::bytes_follow() {
  if (stream_.get()->avail_in > 0) return true;
  char byte;
  return compressed_.read(&byte, 1) > 0;
}

}  // namespace velmora::turnlog
