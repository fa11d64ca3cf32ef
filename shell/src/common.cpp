// The shell's small, platform-free pieces: errors, content types, the default
// application menu and the command answer channel.

#include <atomic>
#include <cctype>
#include <cstring>

#include <qm_shell/assets.hpp>
#include <qm_shell/commands.hpp>
#include <qm_shell/error.hpp>
#include <qm_shell/menu.hpp>

namespace qm::shell {

// ---- errors ----

Error Error::os(int errnum, std::string_view context) {
  // For example, os(2, "open x") gives "open x: No such file or directory (os error 2)", and an
  // empty context drops the prefix and the colon.
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string message;
  if (!context.empty()) {
    message.append(context);
    message.append(": ");
  }
  message.append(text);
  message.append(" (os error " + std::to_string(errnum) + ")");
  return Error{Kind::Io, std::move(message)};
}

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::NotFound: return "NotFound";
    case Error::Kind::InvalidInput: return "InvalidInput";
    case Error::Kind::Display: return "Display";
    case Error::Kind::Window: return "Window";
    case Error::Kind::SingleInstance: return "SingleInstance";
    case Error::Kind::Setup: return "Setup";
    case Error::Kind::InvalidData: return "InvalidData";
  }
  // Values outside the enumerators fall through to "Unknown".
  return "Unknown";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// For example, NotFound with message x gives NotFound("x").
std::string Error::debug() const {
  return std::string(kind_name(kind)) + "(" + debug_quote(message) + ")";
}

// ---- content types ----

namespace {
struct TypeRow {
  std::string_view ext;
  std::string_view type;
};
constexpr TypeRow kContentTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"txt", "text/plain"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},
    {"ico", "image/x-icon"},      {"avif", "image/avif"},
    {"wasm", "application/wasm"}, {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"xml", "application/xml"},
    {"pdf", "application/pdf"},   {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},
};
}  // namespace

// The extension comes after the last dot of the last path segment, compared in lowercase.
// "a/B.HTML" gives text/html, while "dir.d/file", "file." and "x.zip" all give
// application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TypeRow& row : kContentTypes) {
      if (row.ext == ext) return row.type;
    }
  }
  return "application/octet-stream";
}

// ---- menus ----

Menu default_app_menu(std::string_view app_name) {
  // Items get empty ids because their roles are carried out by the shell, not sent to on_menu.
  Menu menu;
  menu.submenus.push_back(Submenu{
      std::string(app_name),
      {MenuItem{"", "Minimize", MenuRole::Minimize}, MenuItem{"", "Close Window", MenuRole::CloseWindow}}});
  menu.submenus.push_back(Submenu{"Edit",
                                  {MenuItem{"", "Undo", MenuRole::Undo}, MenuItem{"", "Redo", MenuRole::Redo},
                                   Separator{}, MenuItem{"", "Cut", MenuRole::Cut},
                                   MenuItem{"", "Copy", MenuRole::Copy}, MenuItem{"", "Paste", MenuRole::Paste},
                                   Separator{}, MenuItem{"", "Select All", MenuRole::SelectAll}}});
  return menu;
}

// ---- command answers ----

struct Responder::Shared {
  // Shared by every copy of a Responder. The first answer wins across threads, and dropping the
  // last copy unanswered rejects the call.
  std::shared_ptr<detail::ReplySink> sink;
  std::string command;
  std::atomic<bool> done{false};

  void answer(bool ok, std::string text) {
    // The atomic exchange lets exactly one of several racing answers through, even from different
    // threads.
    if (done.exchange(true)) return;
    sink->answer(ok, std::move(text));
  }
  // This runs when the last Responder copy goes away, so an unanswered command still settles the
  // page's promise.
  ~Shared() { answer(false, "command " + command + " gave no answer"); }
};

Responder::Responder(std::shared_ptr<detail::ReplySink> sink, std::string command)
    : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->command = std::move(command);
}

void Responder::resolve(const nlohmann::json& value) {
  // The compact dump replaces invalid UTF-8 with U+FFFD instead of throwing, so a bad string still
  // yields an answer.
  shared_->answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The ordered variant keeps key insertion order in the text the page parses.
void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  shared_->answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::resolve_text(std::string json_text) {
  // Text that is not valid JSON becomes a rejection, because the page would otherwise fail in
  // JSON.parse.
  if (!nlohmann::json::accept(json_text)) {
    shared_->answer(false, "command " + shared_->command + " answered with invalid JSON");
    return;
  }
  shared_->answer(true, std::move(json_text));
}

void Responder::reject(std::string message) { shared_->answer(false, std::move(message)); }

// This stays true once any answer has gone out, including a rejection.
bool Responder::answered() const { return shared_->done.load(); }

}  // namespace qm::shell
