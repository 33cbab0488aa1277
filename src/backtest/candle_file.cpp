// Reading and checking candle files. The file is mapped into memory and the IPC reader runs over the
// mapping, so uncompressed record batches are views into it and the run's window is a view of a view:
// the pages of an uncompressed file come in only as they are read, and nothing of it is copied. Every
// buffer cut from the mapping holds it, so it stays mapped while any window or batch points into it;
// a compressed file is decompressed out of the mapping, which goes once the load is done with it.
#include "src/backtest/candle_file.hpp"

#include <arrow/api.h>
#include <arrow/io/api.h>
#include <arrow/ipc/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "src/types/base/catalog.hpp"
#include "src/util/messages.hpp"

namespace kavo {
namespace {

constexpr int kCandleColumns = 7;
constexpr int64_t kNanosPerMinute = 60LL * kNanosPerSecond;

// ---- Error texts ----

// "No such file or directory (os error 2)": the operating system's own wording, never the path.
Status os_error(int error) {
  char scratch[256];
  const char* text = strerror_r(error, scratch, sizeof(scratch));
  return Status::runtime(msg::os_error(text, error));
}

// Where an Arrow failure happened decides how an "invalid" status reads: while the reader decodes
// the file it is malformed input, while the table is put together it is data that breaks the schema.
enum class ArrowStage : uint8_t { Read, Build };

const char* category_prefix(const arrow::Status& status, ArrowStage stage) {
  switch (status.code()) {
    case arrow::StatusCode::Invalid:
      return stage == ArrowStage::Read ? msg::kParserError : msg::kInvalidArgumentError;
    case arrow::StatusCode::IOError:
      return msg::kIoError;
    case arrow::StatusCode::OutOfMemory:
    case arrow::StatusCode::CapacityError:
      return msg::kMemoryError;
    case arrow::StatusCode::TypeError:
      return msg::kSchemaError;
    case arrow::StatusCode::IndexError:
    case arrow::StatusCode::KeyError:
      return msg::kInvalidArgumentError;
    case arrow::StatusCode::NotImplemented:
      return msg::kNotYetImplementedError;
    case arrow::StatusCode::SerializationError:
      return msg::kIpcError;
    default:
      return msg::kExternalError;
  }
}

// Arrow's texts may quote bytes of a damaged file (a field name, a bad token); Python needs UTF-8,
// so every invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    bool valid = length != 0 && at + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      valid = (next & 0xC0) == 0x80;
      // Overlong forms, surrogates and values beyond U+10FFFF have a lead byte that cannot take
      // every continuation byte.
      if (valid && k == 1) {
        valid = !(lead == 0xE0 && next < 0xA0) && !(lead == 0xED && next >= 0xA0) &&
                !(lead == 0xF0 && next < 0x90) && !(lead == 0xF4 && next >= 0x90);
      }
    }
    if (valid) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return out;
}

Status arrow_error(const arrow::Status& status, ArrowStage stage) {
  return Status::runtime(category_prefix(status, stage) + valid_utf8(status.message()));
}

#define KV_ARROW_RETURN(stage, expr)                           \
  do {                                                         \
    ::arrow::Status kv_arrow_status_ = (expr);                 \
    if (!kv_arrow_status_.ok()) [[unlikely]]                   \
      return arrow_error(kv_arrow_status_, ArrowStage::stage); \
  } while (0)

#define KV_ARROW_ASSIGN_IMPL(tmp, stage, lhs, expr)      \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) [[unlikely]]                            \
    return arrow_error(tmp.status(), ArrowStage::stage); \
  lhs = std::move(tmp).ValueUnsafe()

#define KV_ARROW_ASSIGN(stage, lhs, expr) \
  KV_ARROW_ASSIGN_IMPL(KV_CONCAT(kv_arrow_result_, __LINE__), stage, lhs, expr)

const char* unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "Second";
    case arrow::TimeUnit::MILLI:
      return "Millisecond";
    case arrow::TimeUnit::MICRO:
      return "Microsecond";
    case arrow::TimeUnit::NANO:
      return "Nanosecond";
  }
  return "?";
}

// Type names in the mismatch message: "Float64", "Int64", "Boolean",
// "Timestamp(Nanosecond, Some(\"Asia/Shanghai\"))", "Timestamp(Nanosecond, None)". Types a candle
// file has no business holding fall back to Arrow's own rendering.
std::string type_label(const arrow::DataType& type) {
  using arrow::Type;
  static constexpr std::pair<Type::type, const char*> kPlain[] = {
      {Type::NA, "Null"},
      {Type::BOOL, "Boolean"},
      {Type::INT8, "Int8"},
      {Type::INT16, "Int16"},
      {Type::INT32, "Int32"},
      {Type::INT64, "Int64"},
      {Type::UINT8, "UInt8"},
      {Type::UINT16, "UInt16"},
      {Type::UINT32, "UInt32"},
      {Type::UINT64, "UInt64"},
      {Type::HALF_FLOAT, "Float16"},
      {Type::FLOAT, "Float32"},
      {Type::DOUBLE, "Float64"},
      {Type::STRING, "Utf8"},
      {Type::LARGE_STRING, "LargeUtf8"},
      {Type::STRING_VIEW, "Utf8View"},
      {Type::BINARY, "Binary"},
      {Type::LARGE_BINARY, "LargeBinary"},
      {Type::BINARY_VIEW, "BinaryView"},
      {Type::DATE32, "Date32"},
      {Type::DATE64, "Date64"},
  };
  for (const auto& [id, name] : kPlain) {
    if (type.id() == id) return name;
  }
  switch (type.id()) {
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      std::string zone = ts.timezone().empty() ? "None" : "Some(\"" + ts.timezone() + "\")";
      return std::string("Timestamp(") + unit_name(ts.unit()) + ", " + zone + ")";
    }
    case Type::TIME32:
      return std::string("Time32(") + unit_name(static_cast<const arrow::Time32Type&>(type).unit()) + ")";
    case Type::TIME64:
      return std::string("Time64(") + unit_name(static_cast<const arrow::Time64Type&>(type).unit()) + ")";
    case Type::DURATION:
      return std::string("Duration(") + unit_name(static_cast<const arrow::DurationType&>(type).unit()) + ")";
    case Type::FIXED_SIZE_BINARY:
      return "FixedSizeBinary(" +
             std::to_string(static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width()) + ")";
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const arrow::DecimalType&>(type);
      return std::string(type.id() == Type::DECIMAL128 ? "Decimal128(" : "Decimal256(") +
             std::to_string(dec.precision()) + ", " + std::to_string(dec.scale()) + ")";
    }
    default:
      return type.ToString();
  }
}

// ---- Reading ----

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// A read-only private mapping of a whole file, unmapped when the last buffer cut from it goes. The
// file must not be truncated in place while mapped: candle files are replaced by writing a new file
// and renaming it over the old one, which leaves the mapped one as it was.
class MappedFile final : public arrow::Buffer {
 public:
  MappedFile(const uint8_t* data, int64_t size) : arrow::Buffer(data, size) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() override {
    if (size_ > 0) ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  }
  // Lets go of the pages read so far; a later read brings a page in again from the file.
  void forget_pages() const {
    if (size_ > 0) ::madvise(const_cast<uint8_t*>(data_), static_cast<size_t>(size_), MADV_DONTNEED);
  }
};

// The whole file as one buffer, mapped at the length the file has when opened. An empty file maps
// to an empty buffer (a zero-length mapping does not exist), which the reader then refuses.
Result<std::shared_ptr<MappedFile>> map_whole_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  const auto size = static_cast<int64_t>(info.st_size);
  if (size <= 0) return std::make_shared<MappedFile>(nullptr, 0);
  void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) return os_error(errno);
  // The whole file is read, most of it soon: start the disk on it now rather than page by page.
  ::madvise(data, static_cast<size_t>(size), MADV_WILLNEED);
  return std::make_shared<MappedFile>(static_cast<const uint8_t*>(data), size);
}

// The file's fields 0..6 against the engine's, by position; names do not matter and further fields
// are ignored.
Status check_schema(const arrow::Schema& schema) {
  if (schema.num_fields() < kCandleColumns) {
    return Status::runtime(msg::too_few_columns(kCandleColumns, schema.num_fields()));
  }
  const arrow::Schema& expected = *candle_schema();
  for (int k = 0; k < kCandleColumns; ++k) {
    const arrow::DataType& want = *expected.field(k)->type();
    const arrow::DataType& got = *schema.field(k)->type();
    if (!got.Equals(want)) {
      return Status::runtime(msg::column_type_mismatch(type_label(want), valid_utf8(type_label(got)), k));
    }
  }
  return {};
}

// The first seven columns of one record batch under the engine's schema, fully validated: buffer
// sizes against the lengths and null counts against the bitmaps, before anything reads the values.
Result<std::shared_ptr<arrow::RecordBatch>> candle_part(const arrow::RecordBatch& batch) {
  std::vector<std::shared_ptr<arrow::ArrayData>> columns(batch.column_data().begin(),
                                                         batch.column_data().begin() + kCandleColumns);
  std::shared_ptr<arrow::RecordBatch> part =
      arrow::RecordBatch::Make(candle_schema(), batch.num_rows(), std::move(columns));
  KV_ARROW_RETURN(Build, part->ValidateFull());
  for (int k = 0; k < kCandleColumns; ++k) {
    if (part->column_data()[static_cast<size_t>(k)]->GetNullCount() > 0) {
      return Status::runtime(msg::null_in_column(candle_schema()->field(k)->name()));
    }
  }
  return part;
}

// The pool of everything a load allocates (decompressed columns, joined columns): the windows live
// for the run, and Arrow's default pool keeps the pages that a load frees for later use, which made
// the peak of a compressed load some 20 % higher than the columns it keeps.
arrow::MemoryPool* load_pool() { return arrow::system_memory_pool(); }

// The file's batches joined column by column as they are read: the joined columns are allocated once
// at the file's row count, each batch is copied in and let go, so a file costs its columns plus one
// batch. Every batch is checked by candle_part before it is copied, and the file's pages are let go
// after each one, so that a compressed file is not held in memory whole while its batches are read.
Result<std::shared_ptr<arrow::RecordBatch>> read_joined(arrow::ipc::RecordBatchFileReader& reader,
                                                        const MappedFile& file) {
  KV_ARROW_ASSIGN(Read, const int64_t rows, reader.CountRows());
  const arrow::Schema& schema = *candle_schema();
  std::vector<std::shared_ptr<arrow::Buffer>> values(kCandleColumns);
  int64_t widths[kCandleColumns];  // bytes per value: the time and five floats, then the bit-packed finish
  for (int k = 0; k < kCandleColumns; ++k) {
    widths[k] = k == kCandleColumns - 1 ? 0 : 8;
    // A damaged file may count any number of rows: one beyond all reason fails to allocate.
    const bool sane = rows >= 0 && rows <= std::numeric_limits<int64_t>::max() / 8;
    const int64_t bytes = !sane ? std::numeric_limits<int64_t>::max()
                          : widths[k] == 0 ? arrow::bit_util::BytesForBits(rows)
                                           : rows * widths[k];
    KV_ARROW_ASSIGN(Build, std::unique_ptr<arrow::Buffer> buffer, arrow::AllocateBuffer(bytes, load_pool()));
    if (bytes > 0) buffer->mutable_data()[bytes - 1] = 0;  // bits past the last row are defined
    values[k] = std::move(buffer);
  }

  int64_t filled = 0;
  for (int b = 0; b < reader.num_record_batches(); ++b) {
    KV_ARROW_ASSIGN(Read, std::shared_ptr<arrow::RecordBatch> batch, reader.ReadRecordBatch(b));
    if (batch->num_columns() < kCandleColumns) KV_RETURN_IF_ERROR(check_schema(*batch->schema()));
    KV_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> part, candle_part(*batch));
    batch.reset();
    const int64_t length = part->num_rows();
    if (length > rows - filled) {
      return arrow_error(arrow::Status::Invalid(msg::kMoreRowsThanCounted), ArrowStage::Read);
    }
    for (int k = 0; k < kCandleColumns; ++k) {
      const arrow::ArrayData& column = *part->column_data()[static_cast<size_t>(k)];
      uint8_t* out = values[k]->mutable_data();
      if (length == 0) {
        continue;
      } else if (widths[k] == 0) {
        arrow::internal::CopyBitmap(column.buffers[1]->data(), column.offset, length, out, filled);
      } else {
        std::memcpy(out + filled * widths[k], column.buffers[1]->data() + column.offset * widths[k],
                    static_cast<size_t>(length * widths[k]));
      }
    }
    filled += length;
    part.reset();
    file.forget_pages();
  }
  if (filled != rows) {
    return arrow_error(arrow::Status::Invalid(msg::kFewerRowsThanCounted), ArrowStage::Read);
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> columns;
  columns.reserve(kCandleColumns);
  for (int k = 0; k < kCandleColumns; ++k) {
    columns.push_back(arrow::ArrayData::Make(schema.field(k)->type(), rows, {nullptr, std::move(values[k])},
                                             /*null_count=*/0));
  }
  return arrow::RecordBatch::Make(candle_schema(), rows, std::move(columns));
}

}  // namespace

// ---- Public ----

const std::shared_ptr<arrow::Schema>& candle_schema() {
  static const std::shared_ptr<arrow::Schema> schema = arrow::schema({
      arrow::field("time", arrow::timestamp(arrow::TimeUnit::NANO, "Asia/Shanghai"), false),
      arrow::field("open", arrow::float64(), false),
      arrow::field("high", arrow::float64(), false),
      arrow::field("low", arrow::float64(), false),
      arrow::field("close", arrow::float64(), false),
      arrow::field("volume", arrow::float64(), false),
      arrow::field("finish", arrow::boolean(), false),
  });
  return schema;
}

Result<std::string> candle_data_directory() {
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return os_error(errno);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + "data";
}

std::string candle_file_path(const std::string& data_directory, Codes code) {
  std::string name(code_info(static_cast<uint16_t>(code)).symbol);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '_';
  }
  const bool swap = is_swap(code);
  return data_directory + (swap ? "/swap/" : "/spot/") + name + ".feather";
}

Result<CandleSpan> candle_span(const Instant& begin, const Instant& end, uint64_t history_minutes) {
  constexpr uint64_t kMaxHistory = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 60);
  std::optional<Instant> start;
  if (history_minutes <= kMaxHistory) start = add_seconds(begin, -static_cast<int64_t>(history_minutes) * 60);
  if (!start) return Status::runtime(msg::kStartTimeUnavailable);
  const std::optional<int64_t> start_ns = to_unix_nanos(*start);
  if (!start_ns) return Status::runtime(msg::kStartTimeUnavailable);
  const std::optional<int64_t> end_ns = to_unix_nanos(end);
  if (!end_ns) return Status::runtime(msg::kEndTimeUnavailable);
  return CandleSpan{*start_ns, *end_ns, minutes_between(*start, end)};
}

Result<std::shared_ptr<arrow::RecordBatch>> read_candle_file(const std::string& path) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<MappedFile> file, map_whole_file(path));
  auto input = std::make_shared<arrow::io::BufferReader>(file);
  arrow::ipc::IpcReadOptions options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;  // the engine starts no threads, not even Arrow's pool for decompression
  options.memory_pool = load_pool();
  KV_ARROW_ASSIGN(Read, std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader,
                  arrow::ipc::RecordBatchFileReader::Open(input, options));
  KV_RETURN_IF_ERROR(check_schema(*reader->schema()));
  if (reader->num_record_batches() != 1) return read_joined(*reader, *file);
  // One batch is used as it is, so the table stays a view of the mapping.
  KV_ARROW_ASSIGN(Read, std::shared_ptr<arrow::RecordBatch> batch, reader->ReadRecordBatch(0));
  if (batch->num_columns() < kCandleColumns) KV_RETURN_IF_ERROR(check_schema(*batch->schema()));
  return candle_part(*batch);
}

Result<std::shared_ptr<arrow::RecordBatch>> cut_window(const std::shared_ptr<arrow::RecordBatch>& table,
                                                       const CandleSpan& span, std::string_view name) {
  const arrow::ArrayData& time = *table->column_data()[0];
  if (time.type->id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*time.type).unit() != arrow::TimeUnit::NANO) {
    return Status::runtime(msg::time_column_unavailable(name));
  }
  const int64_t* times = time.GetValues<int64_t>(1);
  const int64_t rows = time.length;
  int64_t first = -1;
  int64_t last = -1;
  for (int64_t row = 0; row < rows && (first < 0 || last < 0); ++row) {
    if (first < 0 && times[row] == span.start) first = row;
    if (last < 0 && times[row] == span.end) last = row;
  }
  if (first < 0 || last < 0) return Status::runtime(msg::incomplete_data(name));
  const uint64_t size = static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
  if (span.minutes < 0 || size != static_cast<uint64_t>(span.minutes)) {
    return Status::runtime(msg::incomplete_data(name, size, span.minutes));
  }
  // The count alone lets a gap and a duplicate cancel out, and then every later step would price
  // from the wrong minute; so every row must be exactly one minute after the one before.
  for (int64_t step = 1; step <= span.minutes; ++step) {
    const int64_t expected = span.start + step * kNanosPerMinute;
    if (times[first + step] != expected) {
      return Status::runtime(msg::discontinuous_data(name, instant_text(instant_from_nanos(expected))));
    }
  }
  return table->Slice(first, span.minutes + 1);
}

std::string window_summary(const arrow::RecordBatch& window) {
  if (window.num_rows() == 0) return msg::window_rows(0);
  const int64_t* times = window.column_data()[0]->GetValues<int64_t>(1);
  return msg::window_span(window.num_rows(), instant_text(instant_from_nanos(times[0])),
                          instant_text(instant_from_nanos(times[window.num_rows() - 1])));
}

}  // namespace kavo
