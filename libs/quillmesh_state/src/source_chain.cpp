/*
 * Builds the dump's readers, writer and debug text from its description in the header; no field is
 * handled by hand.
 */
#include "quillmesh_state/source_chain.hpp"

namespace quillmesh_state {

namespace {
// This name is what read errors print, as in "expected struct SourceChainJsonDump with 2
// elements". It comes from the description, so the two always agree.
constexpr std::string_view kName = sb::description<SourceChainJsonDump>().name;
}

void wire_write(sb::Writer& w, const SourceChainJsonDump& d) { sb::detail::write_record(w, d); }
SourceChainJsonDump wire_read(sb::Reader& r, sb::tag<SourceChainJsonDump>) {
  return sb::detail::read_record<SourceChainJsonDump>(r, "struct", kName);
}
SourceChainJsonDump wire_read(const sb::Value& v, sb::tag<SourceChainJsonDump>) {
  return sb::detail::read_record<SourceChainJsonDump>(v, "struct", kName);
}
void debug_fmt(std::string& out, const SourceChainJsonDump& d) { sb::detail::debug_record(out, d); }

}  // namespace quillmesh_state
