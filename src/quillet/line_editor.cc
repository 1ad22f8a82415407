#include "quillet/line_editor.h"

#include "quillet/line_reader.h"

namespace kestrom::quillet {
namespace {

class PlainLineEditor final : public LineEditor {
 public:
  PlainLineEditor(int fd, Writer* out) : reader_(fd, LineReader::Ownership::kBorrowed, "/dev/stdin"), out_(out) {}

  void AppendHistory(const std::string& text) override { history_.Append(text); }
  Status Close() override { return {}; }
  Result<std::string> Prompt(const std::string& prompt) override {
    (void)out_->Write(prompt);
    (void)out_->Flush();
    return reader_.ReadLine();
  }
  History& history() override { return history_; }

 private:
  LineReader reader_;
  Writer* out_;
  History history_;
};

}  // namespace

std::unique_ptr<LineEditor> NewLineEditor(int fd, Writer* out) { return std::make_unique<PlainLineEditor>(fd, out); }

}  // namespace kestrom::quillet
