/*
 * Prints a parsed file as plain text in one pass over its traces, followed by totals for the whole
 * file. Node counts are kept per trace, while the primitive histogram gathers over all traces and
 * is printed once at the end.
 */
#include "inspect.h"

#include <algorithm>
#include <map>
#include <set>

namespace qlmlx::tool {
namespace {

std::string sig_text(const InputSignature& s)
{
    return std::string(dtype_name(s.dtype)) + " " + shape_to_string(s.shape);
}

}  // namespace

void print_summary(const MlxfnFile& file, std::ostream& out)
{
    out << "version: " << file.version_text << (file.has_metadata ? " (header with metadata)" : "") << "\n";
    out << "shapeless: " << (file.shapeless ? "true" : "false") << "\n";
    if (file.has_metadata) out << "metadata: \"" << file.metadata << "\"\n";
    out << "traces: " << file.traces.size() << "\n";
    std::map<std::string, size_t> histogram;
    for (size_t t = 0; t < file.traces.size(); ++t) {
        const Trace& tr = file.traces[t];
        const size_t npos = tr.positional_count();
        size_t nodes = 0;
        for (const auto& e : tr.tape)
            if (e.is_node) {
                ++nodes;
                ++histogram[e.name];
            }
        out << "trace " << t << ":\n  inputs:";
        for (size_t i = 0; i < npos; ++i) out << (i ? ", " : " ") << sig_text(tr.input_sigs[i]);
        if (npos == 0) out << " none";
        out << "\n  kwargs:";
        // Signatures hold the positional inputs first and the kwargs after them, so the key index
        // starts again at 0: with 3 positional inputs, signature 3 belongs to kwarg_keys[0].
        for (size_t i = npos; i < tr.input_sigs.size(); ++i)
            out << (i > npos ? ", " : " ") << tr.kwarg_keys[i - npos] << "=" << sig_text(tr.input_sigs[i]);
        if (npos == tr.input_sigs.size()) out << " none";
        out << "\n  outputs: " << tr.output_ids.size() << "\n  nodes: " << nodes << "\n";
    }
    out << "primitives:\n";
    std::vector<std::pair<std::string, size_t>> rows(histogram.begin(), histogram.end());
    // The map hands over its rows sorted by name, and the stable sort keeps that order among equal
    // counts, so the same file gives the same listing.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, count] : rows) out << "  " << name << " " << count << "\n";
    out << "constants: " << file.constants.size() << " arrays, " << file.constant_bytes() << " bytes\n";
}

}  // namespace qlmlx::tool
