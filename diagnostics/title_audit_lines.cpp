// Lines of the title-adapter audit file. Their strings are adapter names,
// digests and canonical settings, none of which needs escaping.
#include "diagnostics/title_audit_lines.hpp"

#include <string_view>

#include "diagnostics/title_adapter_runtime.hpp"
#include "platform/sha256.hpp"

namespace kov {

namespace {

// Builds each audit line as one JSON object in a Line, whose string starts with the opening brace
// and grows through chained calls until take() moves it out. Callers append the closing brace and
// any array brackets themselves with raw(), while key() places the commas between members. Objects
// that arrive as finished JSON, such as status_json(), are embedded with raw() and not quoted.
std::string digest(std::span<const std::uint8_t> bytes) {
    return detail::text_sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class Line {
public:
    Line& raw(std::string_view text) {
        out_ += text;
        return *this;
    }
    Line& key(std::string_view name) {
        // Only a key right after an opening brace goes without a comma, so nested objects need no
        // state of their own. back() needs a non-empty string, which the initial brace provides
        // until take().
        if (out_.back() != '{') out_ += ',';
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return *this;
    }
    Line& number(std::uint64_t value) { return raw(std::to_string(value)); }
    Line& text(std::string_view value) {
        out_ += '"';
        out_ += value;
        out_ += '"';
        return *this;
    }
    Line& boolean(bool value) { return raw(value ? "true" : "false"); }
    template <class Range>
    Line& numbers(const Range& values, std::size_t count) {
        // count may be smaller than the range: with values 5, 6, 0 and a count of 2 the result is
        // [5,6], and a count of 0 gives [].
        out_ += '[';
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out_ += ',';
            number(values[i]);
        }
        out_ += ']';
        return *this;
    }
    // Moves the text out, so this has to be the last call on a Line.
    std::string take() { return std::move(out_); }

private:
    std::string out_ = "{";
};

}  // namespace

namespace detail {

std::string title_event_line(const TitleAdapterRuntime& runtime, const TitleAdapterContext::Impl& impl,
                             std::span<const std::uint8_t> state_before, bool changed) {
    const TitleSourceSite& site = impl.site;
    Line line;
    line.key("schema").number(1).key("execution").text("enhanced");
    line.key("adapter").text(runtime.spec().id).key("binding_sha256").text(runtime.binding_digest());
    line.key("event").text(impl.event.name).key("pc").number(site.pc);
    line.key("mpr").numbers(site.mpr, site.mpr.size()).key("selector").number(site.selector);
    // Only the first site.length entries are part of the source; the digest below covers the same
    // number of bytes.
    line.key("physical").numbers(site.physical, site.length);
    line.key("source_sha256").text(digest(std::span(site.bytes).first(site.length)));
    line.key("ticks").number(impl.after.ticks).key("frame").number(impl.frame);
    line.key("ram").raw("[");
    for (std::size_t i = 0; i < impl.ram_edits.size(); ++i) {
        const auto& edit = impl.ram_edits[i];
        // key() separates members, not array elements, so the comma between two edits is written
        // here. The brace that ends this text lets the following key() start without a comma.
        line.raw(i > 0 ? ",{" : "{").key("physical").number(edit.requested);
        line.key("before").number(edit.expected).key("after").number(edit.replacement).raw("}");
    }
    line.raw("]").key("registers").raw("[");
    for (std::size_t i = 0; i < impl.register_edits.size(); ++i) {
        const auto& edit = impl.register_edits[i];
        // The name is a single character, viewed in place as a string of length one.
        line.raw(i > 0 ? ",{" : "{").key("name").text(std::string_view(&edit.name, 1));
        line.key("before").number(edit.expected).key("after").number(edit.replacement).raw("}");
    }
    line.raw("]").key("state_before_sha256").text(digest(state_before));
    // impl.state already holds the result of the transaction, which is why the earlier state has
    // to come in as a parameter.
    line.key("state_after_sha256").text(digest(impl.state)).key("changed").boolean(changed);
    return line.raw("}").take();
}

}  // namespace detail

std::string title_audit_checkpoint_line(const CheckpointOrigin& origin, const TitleAdapterRuntime& restored) {
    Line line;
    // The origin is a JSON value already; text() would turn it into a quoted string with unescaped
    // quotes inside.
    line.key("checkpoint_origin").raw(checkpoint_origin_json(origin));
    line.key("validated_before_commit").boolean(true).key("adapter").raw(restored.status_json());
    return line.raw("}").take();
}

std::string title_audit_end_line(bool complete, const TitleAdapterRuntime& runtime) {
    Line line;
    line.key("end").boolean(true).key("complete").boolean(complete).key("adapter").raw(runtime.status_json());
    return line.raw("}").take();
}

}  // namespace kov
