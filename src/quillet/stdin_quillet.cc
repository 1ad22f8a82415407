/*
 * Wraps a borrowed LineReader as a Quillet; Prompt ignores its text and returns the next line.
 */
#include "quillet/stdin_quillet.h"

namespace kestrom::quillet {

StdinQuillet::StdinQuillet(int fd) : reader_(fd, LineReader::Ownership::kBorrowed, "/dev/stdin") {}

Result<std::string> StdinQuillet::Prompt(const std::string& prompt) { return reader_.ReadLine(); }

std::unique_ptr<StdinQuillet> NewStdinQuillet(int fd) { return std::make_unique<StdinQuillet>(fd); }

}  // namespace kestrom::quillet
