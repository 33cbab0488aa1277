// Reading and checking candle files. The file is mapped into memory and the IPC reader runs over the
// mapping. A file of one uncompressed record batch is used in place: its batch is a view into the
// mapping and the run's window a view of that, the pages come in only as they are read, nothing is
// copied, and the mapping stays while any window or batch points into it. Every other file is read
// into columns of its own during the load (compressed batches are decompressed straight into them),
// and its mapping goes when the load is done with it.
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

#include <algorithm>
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
// file must not be cut short in place while mapped (touching a page past its new end is a SIGBUS):
// candle files are replaced by writing a new file and renaming it over the old one, which leaves the
// mapped one as it was. Only a file used in place stays mapped beyond its load.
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

// Where everything a load allocates comes from (the joined columns, buffers the reader asks for
// beyond them): the windows live for the run, and Arrow's default pool keeps the pages that a load
// frees for later use, which made the peak of a compressed load some 20 % higher than its columns.
arrow::MemoryPool* load_pool() { return arrow::system_memory_pool(); }

// The file's batches joined into columns allocated once at the file's row count. It is also the
// pool the reader decompresses into: the reader asks for each value buffer of a batch, in column
// order, just before it decompresses into it, and is handed the place of the batch's rows in the
// joined columns. A compressed file thus costs its columns and nothing more: no buffer per batch, no
// copy, and the pages of the file are let go as each buffer is done with them. Any other request
// (the bit-packed finish column, further columns, sizes that do not fit) is served by load_pool().
// The handing out is a guess about the reader's order; append() checks where each column of the
// batch really is and copies in whatever is elsewhere, so the guess decides how much is copied and
// never what ends up in the columns.
class JoinedColumns final : public arrow::MemoryPool {
 public:
  explicit JoinedColumns(const MappedFile& file) : file_(file) {}

  // The row count the file's metadata gives; set once, before the first batch is read.
  void expect_rows(int64_t rows) { rows_ = rows; }
  // Requests before the next batch's first value buffer start at the first column again.
  void next_batch() { next_column_ = 0; }
  // Whether the reader allocated anything: an uncompressed file is read without.
  bool allocated() const { return num_allocations_ > 0; }

  // Puts the next rows in place from `part`, a batch checked by candle_part.
  Status append(const arrow::RecordBatch& part) {
    const int64_t length = part.num_rows();
    if (length > rows_ - filled_) {
      return arrow_error(arrow::Status::Invalid(msg::kMoreRowsThanCounted),
                         ArrowStage::Read);
    }
    KV_ARROW_RETURN(Build, reserve());
    if (length == 0) return {};
    // A source lying in the rows still to be filled of any column (a guess that went wrong) is read
    // before anything is written there; the finish bits too, whose request may have been taken for a
    // value column's.
    std::vector<uint8_t> staged[kCandleColumns];
    const uint8_t* from[kCandleColumns];
    int64_t bit_offset = 0;
    for (int k = 0; k < kCandleColumns; ++k) {
      const arrow::ArrayData& column = *part.column_data()[static_cast<size_t>(k)];
      const bool bits = k == kValueColumns;
      const int64_t skip = bits ? column.offset / 8 : column.offset * kValueBytes;
      const int64_t bytes = bits ? arrow::bit_util::BytesForBits(column.offset % 8 + length) : length * kValueBytes;
      if (bits) bit_offset = column.offset % 8;
      from[k] = column.buffers[1]->data() + skip;
      if ((bits || from[k] != place(k)) && unfilled(from[k])) {
        staged[k].assign(from[k], from[k] + bytes);
        from[k] = staged[k].data();
      }
    }
    for (int k = 0; k < kValueColumns; ++k) {
      if (from[k] == place(k)) continue;
      std::memcpy(place(k), from[k], static_cast<size_t>(length * kValueBytes));
      made(length * kValueBytes);
    }
    arrow::internal::CopyBitmap(from[kValueColumns], bit_offset, length, values_[kValueColumns]->mutable_data(),
                                filled_);
    filled_ += length;
    return {};
  }

  Result<std::shared_ptr<arrow::RecordBatch>> finish() {
    if (filled_ != rows_) {
      return arrow_error(arrow::Status::Invalid(msg::kFewerRowsThanCounted),
                         ArrowStage::Read);
    }
    KV_ARROW_RETURN(Build, reserve());
    const arrow::Schema& schema = *candle_schema();
    std::vector<std::shared_ptr<arrow::ArrayData>> columns;
    columns.reserve(kCandleColumns);
    for (int k = 0; k < kCandleColumns; ++k) {
      columns.push_back(arrow::ArrayData::Make(schema.field(k)->type(), rows_, {nullptr, values_[k]},
                                               /*null_count=*/0));
    }
    return arrow::RecordBatch::Make(candle_schema(), rows_, std::move(columns));
  }

  // ---- The pool the reader allocates from ----

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    ++num_allocations_;
    // The reader allocates a buffer just before it decompresses into it: the buffers before this one
    // are done with their compressed bytes, whose pages made() lets go of from time to time.
    made(size);
    if (fits_next_column(size) && reserve().ok()) {
      // The values are 8-byte numbers and nothing but the reader's decompression and the checks sees
      // these buffers, so 8-byte alignment serves whatever the reader asked for (the window handed
      // on starts at any row anyway).
      *out = place(next_column_);
      column_bytes_ = size;
      ++next_column_;
      return arrow::Status::OK();
    }
    next_column_ = kValueColumns;  // the order is not the one expected: no more guesses in this batch
    ARROW_RETURN_NOT_OK(load_pool()->Allocate(size, alignment, out));
    bytes_allocated_ += size;
    total_bytes_allocated_ += size;
    return arrow::Status::OK();
  }

  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    ++num_allocations_;
    if (in_columns(*ptr)) {
      uint8_t* moved = nullptr;
      ARROW_RETURN_NOT_OK(load_pool()->Allocate(new_size, alignment, &moved));
      std::memcpy(moved, *ptr, static_cast<size_t>(std::min(old_size, new_size)));
      *ptr = moved;
      bytes_allocated_ += new_size;
      total_bytes_allocated_ += new_size;
      return arrow::Status::OK();
    }
    ARROW_RETURN_NOT_OK(load_pool()->Reallocate(old_size, new_size, alignment, ptr));
    bytes_allocated_ += new_size - old_size;
    total_bytes_allocated_ += std::max<int64_t>(new_size - old_size, 0);
    return arrow::Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    if (in_columns(buffer)) return;  // the rows stay where they are; the columns go with the load
    load_pool()->Free(buffer, size, alignment);
    bytes_allocated_ -= size;
  }

  int64_t bytes_allocated() const override { return bytes_allocated_; }
  int64_t total_bytes_allocated() const override { return total_bytes_allocated_; }
  int64_t num_allocations() const override { return num_allocations_; }
  std::string backend_name() const override { return load_pool()->backend_name(); }

 private:
  static constexpr int kValueColumns = kCandleColumns - 1;  // the time and five floats; then the finish bits
  static constexpr int64_t kValueBytes = 8;
  static constexpr int64_t kForgetEvery = 512 * 1024;

  // Lets go of the file's pages read so far once another kForgetEvery bytes of columns have been
  // made from them: often enough that no file is held in memory whole while it is read, seldom enough
  // that dropping pages and finding some of them again costs next to nothing.
  void made(int64_t bytes) {
    made_ += bytes;
    if (made_ < kForgetEvery) return;
    file_.forget_pages();
    made_ = 0;
  }

  // The columns at the file's row count, allocated on first need. A damaged file may count any
  // number of rows: one beyond all reason fails to allocate.
  arrow::Status reserve() {
    if (values_[0] != nullptr) return arrow::Status::OK();
    const bool sane = rows_ >= 0 && rows_ <= std::numeric_limits<int64_t>::max() / kValueBytes;
    std::unique_ptr<arrow::Buffer> buffers[kCandleColumns];
    for (int k = 0; k < kCandleColumns; ++k) {
      const int64_t bytes = !sane                ? std::numeric_limits<int64_t>::max()
                            : k < kValueColumns ? rows_ * kValueBytes
                                                : arrow::bit_util::BytesForBits(rows_);
      ARROW_ASSIGN_OR_RAISE(buffers[k], arrow::AllocateBuffer(bytes, load_pool()));
      if (k == kValueColumns && bytes > 0) buffers[k]->mutable_data()[bytes - 1] = 0;  // bits past the last row
    }
    for (int k = 0; k < kCandleColumns; ++k) values_[k] = std::move(buffers[k]);
    return arrow::Status::OK();
  }

  // The reader's next request is taken for the next value column's buffer when it could be one: a
  // whole number of values within the rows left, of the same size as the batch's columns before it.
  bool fits_next_column(int64_t size) const {
    if (next_column_ >= kValueColumns || size <= 0 || size % kValueBytes != 0) return false;
    if (next_column_ > 0) return size == column_bytes_;
    return rows_ >= filled_ && size / kValueBytes <= rows_ - filled_;
  }

  uint8_t* place(int k) const { return values_[k]->mutable_data() + filled_ * kValueBytes; }

  bool in_columns(const uint8_t* p) const {
    for (int k = 0; values_[0] != nullptr && k < kValueColumns; ++k) {
      const uint8_t* begin = values_[k]->data();
      if (p >= begin && p < begin + values_[k]->size()) return true;
    }
    return false;
  }

  bool unfilled(const uint8_t* p) const {
    for (int k = 0; values_[0] != nullptr && k < kValueColumns; ++k) {
      const uint8_t* begin = values_[k]->data();
      if (p >= begin + filled_ * kValueBytes && p < begin + values_[k]->size()) return true;
    }
    return false;
  }

  const MappedFile& file_;
  int64_t rows_ = 0;
  int64_t filled_ = 0;
  std::shared_ptr<arrow::Buffer> values_[kCandleColumns];
  int next_column_ = 0;
  int64_t column_bytes_ = 0;
  int64_t bytes_allocated_ = 0;
  int64_t total_bytes_allocated_ = 0;
  int64_t num_allocations_ = 0;
  int64_t made_ = 0;
};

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
  // Declared before the reader: every buffer the reader allocates comes from it and goes back to it.
  JoinedColumns joined(*file);
  auto input = std::make_shared<arrow::io::BufferReader>(file);
  arrow::ipc::IpcReadOptions options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;  // the engine starts no threads, not even Arrow's pool for decompression
  options.memory_pool = &joined;
  KV_ARROW_ASSIGN(Read, std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader,
                  arrow::ipc::RecordBatchFileReader::Open(input, options));
  KV_RETURN_IF_ERROR(check_schema(*reader->schema()));
  KV_ARROW_ASSIGN(Read, const int64_t rows, reader->CountRows());
  joined.expect_rows(rows);
  const int batches = reader->num_record_batches();
  for (int b = 0; b < batches; ++b) {
    joined.next_batch();
    KV_ARROW_ASSIGN(Read, std::shared_ptr<arrow::RecordBatch> batch, reader->ReadRecordBatch(b));
    if (batch->num_columns() < kCandleColumns) KV_RETURN_IF_ERROR(check_schema(*batch->schema()));
    KV_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> part, candle_part(*batch));
    batch.reset();
    // A lone batch read without allocating (an uncompressed file) is used as it is: the table stays
    // a view of the mapping.
    if (batches == 1 && !joined.allocated()) return part;
    KV_RETURN_IF_ERROR(joined.append(*part));
  }
  return joined.finish();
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
