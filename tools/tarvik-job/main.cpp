// tarvik-job JOB IN.pdf [OPTIONS_JSON] [-o OUT.pdf] [--extra KEY=FILE ...] [--fonts DIR]
//            [--images-dir DIR]
//
// Runs one engine job through run_job. On success prints the report as one line of JSON
// (keys in wire order), writes the document to OUT when the job produced one, exits 0.
// On an engine error prints the failure answer of the engine bridge and exits 1.
// Bad arguments (or unreadable files) exit 2; a failed write of OUT exits 1 with a
// message on standard error only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "dispatch/answer.h"
#include "dispatch/router.h"
#include "job/failure.h"
#include "lib/utf8.h"

namespace {

using tarvik::JsonValue;

const char kUsage[] =
    "usage: tarvik-job JOB IN.pdf [OPTIONS_JSON] [-o OUT.pdf] [--extra KEY=FILE ...] [--fonts DIR] [--images-dir DIR]\n"
    "  IN.pdf         the input PDF; - reads standard input\n"
    "  OPTIONS_JSON   the job's options as JSON text, or @FILE to read them from a file (default {})\n"
    "  -o OUT.pdf     where to write the document, for jobs that produce one\n"
    "  --extra K=FILE a further named PDF (organisePages); may be repeated, order is kept\n"
    "  --fonts DIR    supplies the twelve standard font assets (LiberationSans-Regular.ttf, ...)\n"
    "                 from DIR, by those fixed file names only\n"
    "  --images-dir DIR  extractImages: each record's image is written to DIR/fileName and\n"
    "                 printed as {\"$file\":\"fileName\"}; other jobs ignore it\n"
    "exit: 0 success, 1 engine error (failure answer on stdout), 2 bad arguments\n";

int bad_args(const std::string& why) {
  std::string first_line(kUsage, std::strchr(kUsage, '\n') + 1);
  std::fprintf(stderr, "tarvik-job: %s\n%s", why.c_str(), first_line.c_str());
  return 2;
}

bool read_fd(int fd, std::vector<uint8_t>& out) {
  out.clear();
  // At a regular file's size in one go: growing by doubling copied the file several times
  // over and held up to twice its size at the last step.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    out.reserve(size);
    // Large pages for a large input: faulting in tens of megabytes a small page at a time
    // took as long as parsing the file. Only advice; the copy below is the same either way.
    constexpr uintptr_t kPage = 4096;
    constexpr size_t kWorthIt = size_t{4} << 20;
    if (size >= kWorthIt) {
      const uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + kPage - 1) & ~(kPage - 1);
      const uintptr_t end = reinterpret_cast<uintptr_t>(out.data()) + size;
      if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
  }
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.insert(out.end(), buf, buf + n);
  }
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  if (path == "-") {
    if (read_fd(0, out)) return true;
    error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = read_fd(fileno(f), out);
  if (!ok) error = "cannot read " + path + ": " + std::strerror(errno);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

// Adds the standard font programs found in `dir` to the options' assets, without
// replacing assets the options already carry. Only the fixed file names are read.
std::string add_font_assets(JsonValue& options, const std::string& dir) {
  if (!options.is_object()) return "--fonts needs options that are a JSON object";
  JsonValue* assets = options.find("assets");
  if (!assets) assets = &options.append("assets", JsonValue::object());
  if (!assets->is_object()) return "--fonts needs an `assets` option that is an object";
  for (std::string_view file : tarvik::kStandardFontFiles) {
    std::string name = tarvik::standard_font_asset_name(file);
    if (assets->contains(name)) continue;
    std::vector<uint8_t> data;
    std::string error;
    if (!read_file(dir + "/" + std::string(file), data, error)) continue;  // the job reports it missing
    assets->append(std::move(name), JsonValue::bytes(std::move(data)));
  }
  return {};
}

// Moves the image bytes of an extractImages report into files of `dir`.
bool write_report_images(JsonValue& report, const std::string& dir, std::string& error) {
  JsonValue* images = report.find("images");
  if (!images || !images->is_array()) return true;
  for (JsonValue& record : images->items()) {
    JsonValue* bytes = record.find("bytes");
    const JsonValue* name = record.find("fileName");
    if (!bytes || !bytes->is_bytes() || !name || !name->is_string()) continue;
    const std::string& file = name->as_string();
    // The engine names its files image-pN-NNN.ext; anything that could leave the folder is refused.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
      error = "unsafe image file name " + file;
      return false;
    }
    if (!write_file(dir + "/" + file, bytes->byte_data(), error)) return false;
    JsonValue ref = JsonValue::object();
    ref.append("$file", JsonValue(file));
    *bytes = std::move(ref);
  }
  return true;
}

bool print_line(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fputc('\n', stdout) != EOF &&
         std::fflush(stdout) == 0;
}

// The report written as it is serialised: a long text report is not held twice.
bool print_report(const JsonValue& report) {
  bool ok = report.serialize_chunked(
      [](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size(); });
  return ok && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

// One part of a streamed report: held in memory while small, then in an unnamed
// temporary file, so a long report costs disk rather than memory until it is known to be
// the answer (a job that fails after some pages answers its failure alone).
class SpoolPart {
 public:
  SpoolPart() = default;
  SpoolPart(const SpoolPart&) = delete;
  SpoolPart& operator=(const SpoolPart&) = delete;
  ~SpoolPart() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool write(std::string_view piece) {
    if (failed_) return false;
    buffer_.append(piece);
    if (buffer_.size() < kHeld || in_memory_) return true;
    if (fd_ < 0 && !open_file()) {
      in_memory_ = true;
      return true;
    }
    return flush();
  }

  // Everything written, in order, to standard output.
  bool copy_to_stdout() {
    if (failed_) return false;
    if (fd_ < 0) return std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
    if (!flush() || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    char block[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd_, block, sizeof block);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (std::fwrite(block, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return false;
    }
  }

  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  static constexpr size_t kHeld = size_t{256} << 10;

  // Where no temporary file can be made the part stays in memory, as a whole report would.
  bool open_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
      std::string name = folder + "/tarvik-job-XXXXXX";
      fd_ = ::mkstemp(name.data());
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    return fd_ >= 0;
  }

  bool flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        failed_ = true;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
  }

  std::string buffer_;
  int fd_ = -1;
  int error_ = 0;
  bool in_memory_ = false;
  bool failed_ = false;
};

class SpoolSink : public tarvik::ReportSink {
 public:
  bool write(Part part, std::string_view piece) override { return (part == Part::Head ? head_ : tail_).write(piece); }
  bool failed() const { return head_.failed() || tail_.failed(); }
  int error() const { return head_.failed() ? head_.error() : tail_.error(); }
  bool print() {
    return head_.copy_to_stdout() && tail_.copy_to_stdout() && std::fputc('\n', stdout) != EOF &&
           std::fflush(stdout) == 0;
  }

 private:
  SpoolPart head_, tail_;
};

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string out_path;
  bool have_out = false;
  std::string fonts_dir;
  std::string images_dir;
  std::vector<std::pair<std::string, std::string>> extras;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-o") {
      const char* v = value();
      if (!v) return bad_args("-o needs a file name");
      if (!*v || std::string(v) == "-") return bad_args("-o needs a file name (stdout carries the report)");
      out_path = v;
      have_out = true;
    } else if (a == "--extra") {
      const char* v = value();
      if (!v) return bad_args("--extra needs KEY=FILE");
      std::string kv = v;
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == kv.size()) return bad_args("--extra needs KEY=FILE");
      extras.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--fonts") {
      const char* v = value();
      if (!v || !*v) return bad_args("--fonts needs a folder");
      fonts_dir = v;
    } else if (a == "--images-dir") {
      const char* v = value();
      if (!v || !*v) return bad_args("--images-dir needs a folder");
      images_dir = v;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return bad_args("unknown option " + a);
    } else {
      positional.push_back(std::move(a));
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return bad_args("expected JOB IN.pdf [OPTIONS_JSON]");

  tarvik::JobRequest request;
  request.job = positional[0];
  if (!tarvik::is_valid_utf8(request.job)) return bad_args("the job name is not valid UTF-8");

  std::string error;
  if (!read_file(positional[1], request.input, error)) return bad_args(error);

  std::string options_text = "{}";
  if (positional.size() == 3) {
    options_text = positional[2];
    if (!options_text.empty() && options_text[0] == '@') {
      std::vector<uint8_t> data;
      if (!read_file(options_text.substr(1), data, error)) return bad_args(error);
      options_text.assign(data.begin(), data.end());
    }
  }
  auto options = tarvik::json_parse(options_text);
  if (!options.ok()) return bad_args("OPTIONS_JSON is not valid JSON: " + options.error());
  request.options = std::move(options).value();

  if (!fonts_dir.empty()) {
    std::string why = add_font_assets(request.options, fonts_dir);
    if (!why.empty()) return bad_args(why);
  }

  for (auto& [key, path] : extras) {
    tarvik::ExtraSource src;
    src.key = key;
    if (!read_file(path, src.bytes, error)) return bad_args(error);
    request.extra_sources.push_back(std::move(src));
  }

  // A report the job writes as it goes is spooled, then printed once the job has succeeded.
  SpoolSink spool;
  auto result = tarvik::run_job_streamed(std::move(request), spool);
  if (spool.failed()) {
    std::fprintf(stderr, "tarvik-job: cannot keep the report: %s\n", std::strerror(spool.error()));
    return 1;
  }
  if (!result.ok()) {
    print_line(tarvik::job_failure_answer(result.error()).serialize());
    return 1;
  }
  tarvik::JobOutput& output = result.value();
  if (!images_dir.empty() && output.report.get("job") == JsonValue("extractImages")) {
    if (!write_report_images(output.report, images_dir, error)) {
      std::fprintf(stderr, "tarvik-job: %s\n", error.c_str());
      return 1;
    }
  }
  if (have_out) {
    if (output.bytes) {
      if (!write_file(out_path, *output.bytes, error)) {
        std::fprintf(stderr, "tarvik-job: %s\n", error.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr, "tarvik-job: the job produced no document; %s not written\n", out_path.c_str());
    }
  }
  if (output.report.is_null()) return spool.print() ? 0 : 1;
  return print_report(output.report) ? 0 : 1;
}

int main(int argc, char** argv) {
  // run_job answers an allocation failure itself; this is for the tool's own work around
  // it (reading the input, printing the report).
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::string job = argc > 1 ? argv[1] : "";
  print_line(tarvik::job_failure_answer(tarvik::out_of_memory_error(job, false)).serialize());
  return 1;
}
