#include "pack/compression.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>

#include "pack/encoder_memory.h"
#include "pack/file_io.h"
#include "pack/launch_target.h"
#include "pack/open_beneath.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "pack/process.h"
#include "payload/md5.h"

namespace pack {
using namespace payload;

using Encoder = UniqueResource<BrotliEncoderState*, BrotliEncoderDestroyInstance>;

namespace {

// The line that reports this thread's file when the encoder's memory runs out.
thread_local const std::string* out_of_memory_line = nullptr;

// The encoder cannot go on without the memory it asks for, nor hand the failure back: the
// library would end the process without a word. So the report is made here, naming the
// file, and the process ends without its output.
void* encoder_memory_or_end(void* opaque, std::size_t size) {
  if (void* memory = encoder_alloc(opaque, size)) return memory;
  end_without_output(out_of_memory_line ? *out_of_memory_line : "vantoria-pack: out of memory\n");
}

std::string out_of_memory_text(const std::filesystem::path& path) {
  return "out of memory while compressing " + shown(path);
}

}  // namespace

namespace {

Expected<void> compress_file_now(SourceFile& file, const std::string& target, int root_fd,
                                 const PackOptions& options, StreamStore& store,
                                 std::atomic<std::uint64_t>& done_bytes) {
  const Expected<UniqueFd> in = open_packed_file(root_fd, file.resolved, file.path);
  if (!in) return in.error();
  const int fd = in->get();
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(fd, regular, size))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (!regular) return failure("cannot read " + shown(file.path) + ": it is no longer a regular file");
  // Exactly the size seen now is read, and the file must be the same afterwards: one that
  // is written meanwhile (a log that grows, a file cut short or replaced in place) would
  // give a stream of neither version, or a read without end.
  FileVersion seen;
  if (!file_version(fd, seen))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  const auto changed = [&] {
    return failure(shown(file.path) + " changed while it was packed; pack a folder nothing writes to");
  };

  const std::string out_of_memory = "vantoria-pack: " + out_of_memory_text(file.path) + "\n";
  out_of_memory_line = &out_of_memory;
  struct ReportedHere {
    ~ReportedHere() { out_of_memory_line = nullptr; }
  } reported_here;
  const Encoder encoder(BrotliEncoderCreateInstance(encoder_memory_or_end, encoder_free, nullptr));
  if (!encoder) throw std::bad_alloc();
  BrotliEncoderState* const state = encoder.get();
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  // The size lets the encoder fit its tables to the file, as a one-shot call would.
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 1u << 30)));

  constexpr std::size_t piece_size = 1 << 20;
  static_assert(piece_size >= launch_target_head_size, "the first piece is the head the target check needs");
  std::vector<unsigned char> piece(piece_size), out;
  Md5 md5;
  const auto keep_output = [&](bool all) -> Expected<void> {
    if (out.empty() || (!all && out.size() < piece_size)) return {};
    if (auto fits = entry_size_fault(file.name.size(), file.stream.size + out.size()); !fits) {
      return failure(shown(file.path) + ": " + fits.error().message);
    }
    auto held = hold_piece(store, file.stream, std::move(out));
    out = {};
    return held;
  };
  for (bool first = true;; first = false) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), seen.size - file.content_size));
    std::size_t filled = 0;
    while (filled < wanted) {
      const std::int64_t got = read_some(fd, piece.data() + filled, wanted - filled);
      if (got < 0) return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
      if (got == 0) return changed();
      filled += static_cast<std::size_t>(got);
    }
    if (first && file.name == target) {
      if (auto fits = launch_target_fault(file.name, {piece.data(), filled}); !fits) {
        return failure("the launch target " + shown(file.path) + ": " + fits.error().message);
      }
    }
    md5.update({piece.data(), filled});
    file.content_size += filled;
    done_bytes += filled;
    const bool last = filled < piece.size();
    const BrotliEncoderOperation operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    std::size_t in_left = filled;
    const std::uint8_t* next_in = piece.data();
    do {
      std::size_t out_left = 0;
      if (!BrotliEncoderCompressStream(state, operation, &in_left, &next_in, &out_left, nullptr, nullptr)) {
        return failure("cannot compress " + shown(file.path));
      }
      std::size_t size = 0;
      while (const std::uint8_t* produced = BrotliEncoderTakeOutput(state, &size)) {
        if (size == 0) break;
        out.insert(out.end(), produced, produced + size);
        size = 0;
        if (auto kept = keep_output(false); !kept) return kept;
      }
    } while (in_left > 0 || BrotliEncoderHasMoreOutput(state) || (last && !BrotliEncoderIsFinished(state)));
    if (last) break;
  }
  FileVersion after;
  if (!file_version(fd, after))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (after != seen) return changed();
  if (auto kept = keep_output(true); !kept) return kept;
  file.digest = to_hex(md5.finish());
  return {};
}

}  // namespace

Expected<void> compress_file(SourceFile& file, const std::string& target, int root_fd,
                             const PackOptions& options, StreamStore& store,
                             std::atomic<std::uint64_t>& done_bytes) {
  try {
    return compress_file_now(file, target, root_fd, options, store, done_bytes);
  } catch (const std::bad_alloc&) {
    return failure(out_of_memory_text(file.path));
  }
}

}  // namespace pack
