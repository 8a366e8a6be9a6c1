/*
 * Goes through a document's objects one at a time and takes out the entries, actions, name-tree
 * pairs and property lists in which the finder reports a redacted text. remove_hidden_copies
 * builds one Cleaner and hands it object after object; clean_object first rewrites the property
 * lists of a content stream, then walks the object's dictionary or array. That walk goes down into
 * nested direct values but leaves most referenced objects to their own turn. The functions of
 * ObjectText gather the texts, and the finder judges them. MuPDF calls that can fail run inside
 * mupdf::call, which turns their errors into PdfError.
 */
#include "copies/HiddenCopies.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "copies/ObjectText.h"
#include "mupdf/ContentStream.h"

namespace umbraveil {
namespace {

// Deepest nesting the walks follow, counted from the object they start at. A call at depth 65
// returns at once, so a hugely nested structure cannot use up the stack.
constexpr int kMaxDepth = 64;

// /Type is optional in an action, so a dictionary without it is recognised by its /S. `<< /S /URI
// /URI (...) >>` counts, while a structure element with `/S /P` matches no kind and is handled as
// an ordinary dictionary.
bool is_action(fz_context* ctx, pdf_obj* obj)
{
    static const char* const kinds[] = {"GoTo",        "GoToR",      "GoToE",     "GoTo3DView",      "Launch",
                                        "Thread",      "URI",        "Sound",     "Movie",           "Hide",
                                        "Named",       "SubmitForm", "ResetForm", "ImportData",      "JavaScript",
                                        "SetOCGState", "Rendition",  "Trans",     "RichMediaExecute"};
    return mupdf::call(ctx, [&] {
        if (!pdf_is_dict(ctx, obj)) return false;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Action))) return true;
        // A missing /S, or one that is not a name, gives an empty string here, which matches none
        // of the kinds.
        const char* s = pdf_to_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(S)));
        for (const char* kind : kinds)
            if (std::strcmp(s, kind) == 0) return true;
        return false;
    });
}

// Byte offsets in the decoded stream. `end` lies just past the list, so its length is end - start.
struct Range {
    std::size_t start, end;
};

// Collects where the property lists with strings in them lie in a content stream.
struct PropertyLists {
    content::Visitor visitor; // first, so the callback can find the rest
    // Plain C memory, because the callback runs under MuPDF's error handling, where a jump out
    // skips C++ destructors. clean_property_lists frees it whether the walk succeeds or fails.
    Range* ranges;
    std::size_t count, capacity;
};

// Returns at the first string found. Names and numbers do not count, and a dictionary behind a
// reference is not opened.
bool has_strings(fz_context* ctx, pdf_obj* obj, int depth)
{
    if (depth > kMaxDepth) return false;
    if (pdf_is_string(ctx, obj)) return true;
    if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            if (has_strings(ctx, pdf_array_get(ctx, obj, i), depth + 1)) return true;
    } else if (pdf_is_dict(ctx, obj) && !pdf_is_indirect(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i)
            if (has_strings(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1)) return true;
    }
    return false;
}

// Lists without a string, such as `<< /MCID 3 >>`, are not noted, which spares them the second
// parse in cleaned_property_list.
void note_property_list(fz_context* ctx, content::Visitor* v, pdf_obj* dict, int64_t start, int64_t end)
{
    auto* lists = reinterpret_cast<PropertyLists*>(v);
    if (!has_strings(ctx, dict, 0)) return;
    if (lists->count == lists->capacity) {
        // Room grows from 0 to 16, then 32, 64 and so on. If the reallocation throws, `ranges` and
        // `capacity` still describe the old block, so the caller can free it.
        const std::size_t capacity = lists->capacity ? lists->capacity * 2 : 16;
        lists->ranges = fz_realloc_array(ctx, lists->ranges, capacity, Range);
        lists->capacity = capacity;
    }
    // The walker's offsets are positions in the loaded stream, never negative.
    lists->ranges[lists->count++] = Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

class Cleaner {
public:
    Cleaner(fz_context* ctx, pdf_document* doc, const RedactedFinder& finder, std::set<int> page_contents)
        : ctx_(ctx), doc_(doc), finder_(finder), page_contents_(std::move(page_contents))
    {
    }

    // `o` is a reference to object `num`; a broken object is not written out either, so only
    // those that load come here.
    void clean_object(int num, pdf_obj* o)
    {
        // Page contents are known by number, because their dictionaries usually carry nothing that
        // stream_kind could recognise them by.
        const bool page_content = page_contents_.count(num) > 0;
        const bool stream = mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, o); });
        if (stream && (page_content || stream_kind(ctx_, o) == StreamKind::Content)) clean_property_lists(o);
        // A stream passes this test as well, so its dictionary is cleaned after its content.
        if (mupdf::call(ctx_, [&] { return pdf_is_dict(ctx_, o); }))
            clean_dict(o, 0);
        else if (mupdf::call(ctx_, [&] { return pdf_is_array(ctx_, o); }))
            clean_array(o, 0);
    }

private:
    // Judges each text under `obj` by itself, so a match cannot run from one string into the next.
    // Entries with the key `skip` are left out at every level.
    bool holds(pdf_obj* obj, pdf_obj* skip = nullptr)
    {
        for (const std::string& text : direct_texts(ctx_, obj, skip))
            if (finder_.holds(text)) return true;
        return false;
    }

    // Only streams of the Data kind are searched. Page contents and other content streams go
    // through clean_property_lists instead, and binary ones hold no text to read.
    bool stream_holds(pdf_obj* stream)
    {
        if (page_contents_.count(mupdf::call(ctx_, [&] { return pdf_to_num(ctx_, stream); })) ||
            stream_kind(ctx_, stream) != StreamKind::Data)
            return false;
        for (const std::string& text : stream_texts(ctx_, stream))
            if (finder_.holds(text, RedactedFinder::Layout::AsWritten)) return true;
        return false;
    }

    // An action holds a redacted text in its own entries, its script or the file it names; the
    // next step of its chain is judged on its own.
    bool action_holds(pdf_obj* action)
    {
        // Take a chain A, B, C in which only B holds a redacted text. A stays, because its /Next
        // is skipped here; the walk over A's entries then finds B and drops /Next, which cuts off
        // C too.
        if (holds(action, PDF_NAME(Next))) return true;
        // Direct values were covered by the line above, but the texts gathered there stop at
        // references. A script or file specification kept as an object of its own is therefore
        // followed here.
        for (pdf_obj* key : {PDF_NAME(JS), PDF_NAME(F)}) {
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_dict_get(ctx_, action, key); });
            if (!mupdf::call(ctx_, [&] { return pdf_is_indirect(ctx_, value); })) continue;
            if (mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, value); }) ? stream_holds(value) : holds(value))
                return true;
        }
        return false;
    }

    // Name trees keep their keys and values in pairs: [(name) value (name) value ...].
    void clean_name_pairs(pdf_obj* names)
    {
        const int n = mupdf::call(ctx_, [&] { return pdf_array_len(ctx_, names); });
        // Works from the last whole pair to the first, so a deletion does not move pairs still to
        // be looked at. With n = 5 the rounded length is 4 and the loop visits 2 and 0; the
        // unpaired fifth element is ignored. With n = 0 or 1 it starts at -2 and does nothing.
        for (int i = (n & ~1) - 2; i >= 0; i -= 2) {
            pdf_obj* key = mupdf::call(ctx_, [&] { return pdf_array_get(ctx_, names, i); });
            pdf_obj* value =
                mupdf::call(ctx_, [&] { return pdf_resolve_indirect_chain(ctx_, pdf_array_get(ctx_, names, i + 1)); });
            bool doomed = holds(key) || (is_action(ctx_, value) && action_holds(value)) ||
                          (mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, value); }) && stream_holds(value));
            // Only a value written directly in the pair is judged as a whole here; a referenced
            // dictionary or array is cleaned as an object of its own.
            if (!doomed && !mupdf::call(ctx_, [&] { return pdf_is_indirect(ctx_, pdf_array_get(ctx_, names, i + 1)); }))
                doomed = holds(value);
            if (doomed)
                mupdf::call(ctx_, [&] {
                    // The value goes first: deleting the key at i would move the value from i + 1
                    // to i.
                    pdf_array_delete(ctx_, names, i + 1);
                    pdf_array_delete(ctx_, names, i);
                });
        }
    }

    // Cleans one dictionary in place, and recursively the direct dictionaries and arrays inside
    // it. Depending on its value, an entry is dropped, rewritten, descended into or left alone.
    void clean_dict(pdf_obj* dict, int depth)
    {
        if (depth > kMaxDepth) return;
        // Attached and embedded files go whatever they hold.
        mupdf::call(ctx_, [&] {
            pdf_dict_dels(ctx_, dict, "AF");
            pdf_dict_del(ctx_, dict, PDF_NAME(EF));
            pdf_dict_dels(ctx_, dict, "RF");
        });
        // `names` doubles as a flag: it stays set only when /Names is an array of pairs. The
        // catalog's /Names is a dictionary of trees, so it goes through the loop below like other
        // values.
        pdf_obj* names = mupdf::call(ctx_, [&] { return pdf_dict_get(ctx_, dict, PDF_NAME(Names)); });
        if (!mupdf::call(ctx_, [&] { return pdf_is_array(ctx_, names); }))
            names = nullptr;
        else
            clean_name_pairs(names);

        // Counted after the deletions above, and walked backwards so that dropping entry i
        // disturbs only places already visited.
        const int n = mupdf::call(ctx_, [&] { return pdf_dict_len(ctx_, dict); });
        for (int i = n - 1; i >= 0; --i) {
            pdf_obj* key = mupdf::call(ctx_, [&] { return pdf_dict_get_key(ctx_, dict, i); });
            // /P is a string in a page label, where it is the prefix, but a reference to the
            // parent or page in structure elements and annotations. The test below lets only the
            // string form through.
            pdf_obj* raw = mupdf::call(ctx_, [&] { return pdf_dict_get_val(ctx_, dict, i); });
            // Name-tree pairs were cleaned above; parents and pages are objects of their own.
            if ((key == PDF_NAME(Names) && names) || key == PDF_NAME(Parent) || (key == PDF_NAME(P) && !is_string(raw)))
                continue;
            // MuPDF represents the names it predefines as small constants below PDF_LIMIT. Only
            // keys beyond it can be words of the document's own, such as destination names in the
            // old /Dests.
            if (key > PDF_LIMIT && holds(key)) {
                drop_key(dict, key);
                continue;
            }
            // Has to be asked of the raw value, since the resolved one no longer shows that it
            // came through a reference. It keeps the walk from entering objects that are cleaned
            // on their own.
            const bool indirect = mupdf::call(ctx_, [&] { return pdf_is_indirect(ctx_, raw); });
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_resolve_indirect_chain(ctx_, raw); });
            // An action is judged even behind a reference, because it is removed at the place that
            // refers to it. One that may stay is entered only when direct, so that its /Next and
            // nested entries are cleaned.
            if (is_action(ctx_, value)) {
                if (action_holds(value))
                    drop_key(dict, key);
                else if (!indirect)
                    clean_dict(value, depth + 1);
            } else if (mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, value); })) {
                if (stream_holds(value)) drop_key(dict, key);
            } else if (mupdf::call(ctx_, [&] { return pdf_is_array(ctx_, value); })) {
                // An XFA form split into packets; the first and last names of a name-tree node,
                // which readers only use to skip nodes and can do without.
                if (array_has_holding_stream(value) || (key == PDF_NAME(Limits) && holds(value)))
                    drop_key(dict, key);
                else if (!indirect)
                    clean_array(value, depth + 1);
            } else if (!indirect && mupdf::call(ctx_, [&] { return pdf_is_dict(ctx_, value); })) {
                clean_dict(value, depth + 1);
            } else if (!indirect && is_string(value) && holds(value)) {
                // A title or a page-label prefix keeps what is not redacted; any other text goes.
                if (key == PDF_NAME(Name) && is_layer(dict)) {
                    // Viewers list a layer by its name, and one without a name is invalid.
                    const std::string neutral = "Layer " + std::to_string(layer_number(dict));
                    const char* k = neutral.c_str();
                    // Putting a value under a key that exists replaces the old one, so the number
                    // of entries and the loop's positions stay the same.
                    mupdf::call(ctx_, [&] { pdf_dict_put_text_string(ctx_, dict, key, k); });
                } else if (key == PDF_NAME(Title) || key == PDF_NAME(P)) {
                    const std::string kept =
                        finder_.without(mupdf::call(ctx_, [&] { return pdf_to_text_string(ctx_, value); }));
                    const char* k = kept.c_str();
                    mupdf::call(ctx_, [&] { pdf_dict_put_text_string(ctx_, dict, key, k); });
                } else {
                    drop_key(dict, key);
                }
            }
        }
    }

    // Deletes the strings and actions that hold a redacted text and goes down into direct
    // dictionaries and arrays. Elements that stay keep their order, but those after a deleted one
    // move up.
    void clean_array(pdf_obj* array, int depth)
    {
        if (depth > kMaxDepth) return;
        const int n = mupdf::call(ctx_, [&] { return pdf_array_len(ctx_, array); });
        // Backwards, because each deletion shifts the later elements down by one.
        for (int i = n - 1; i >= 0; --i) {
            pdf_obj* raw = mupdf::call(ctx_, [&] { return pdf_array_get(ctx_, array, i); });
            const bool indirect = mupdf::call(ctx_, [&] { return pdf_is_indirect(ctx_, raw); });
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_resolve_indirect_chain(ctx_, raw); });
            // Stays false for references to anything but an action: those objects get their own
            // turn.
            bool doomed = false;
            if (is_action(ctx_, value))
                doomed = action_holds(value);
            else if (!indirect && is_string(value))
                doomed = holds(value);
            if (doomed) {
                mupdf::call(ctx_, [&] { pdf_array_delete(ctx_, array, i); });
            } else if (!indirect && mupdf::call(ctx_, [&] { return pdf_is_dict(ctx_, value); })) {
                clean_dict(value, depth + 1);
            } else if (!indirect && mupdf::call(ctx_, [&] { return pdf_is_array(ctx_, value); })) {
                clean_array(value, depth + 1);
            }
        }
    }

    // One holding stream is enough for clean_dict to drop the whole entry, so a form split into
    // packets goes as a unit and is not left with some of its packets.
    bool array_has_holding_stream(pdf_obj* array)
    {
        const int n = mupdf::call(ctx_, [&] { return pdf_array_len(ctx_, array); });
        for (int i = 0; i < n; ++i) {
            pdf_obj* el = mupdf::call(ctx_, [&] { return pdf_array_get(ctx_, array, i); });
            if (mupdf::call(ctx_, [&] { return pdf_is_stream(ctx_, el); }) && stream_holds(el)) return true;
        }
        return false;
    }

    bool is_layer(pdf_obj* dict)
    {
        return mupdf::call(ctx_,
                           [&] { return pdf_name_eq(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(Type)), PDF_NAME(OCG)); });
    }

    // The layer's place in the document's list of layers, from 1; 1 when it is not listed.
    int layer_number(pdf_obj* layer)
    {
        return mupdf::call(ctx_, [&] {
            pdf_obj* layers = pdf_dict_getp(ctx_, pdf_trailer(ctx_, doc_), "Root/OCProperties/OCGs");
            // The number can be read only from a reference; a direct dictionary gives 0 and ends
            // up as 1. With the list [12 0 R 15 0 R], object 15 is found at i = 1 and becomes
            // "Layer 2".
            const int num = pdf_to_num(ctx_, layer);
            for (int i = 0, n = pdf_array_len(ctx_, layers); num > 0 && i < n; ++i)
                if (pdf_to_num(ctx_, pdf_array_get(ctx_, layers, i)) == num) return i + 1;
            return 1;
        });
    }

    bool is_string(pdf_obj* obj)
    {
        return mupdf::call(ctx_, [&] { return pdf_is_string(ctx_, obj); });
    }

    // Only the entry goes. An object it refers to is not changed here.
    void drop_key(pdf_obj* dict, pdf_obj* key)
    {
        mupdf::call(ctx_, [&] { pdf_dict_del(ctx_, dict, key); });
    }

    // Property lists written into the drawing instructions (`<< /ActualText (...) >> BDC`) lose
    // the entries that hold a redacted text: text extractors read /ActualText in place of the
    // glyphs, even when the glyphs are gone.
    void clean_property_lists(pdf_obj* stream)
    {
        // The empty braces leave the visitor's other callbacks unset, so the walk reports
        // dictionaries only.
        PropertyLists lists{{}, nullptr, 0, 0};
        lists.visitor.on_dict = note_property_list;
        fz_buffer* loaded = nullptr;
        try {
            loaded = mupdf::call(ctx_, [&] { return pdf_load_stream(ctx_, stream); });
        } catch (const PdfError& e) {
            // Lack of memory must end the whole run; any other failure to load concerns this
            // stream alone.
            if (e.code() == FZ_ERROR_MEMORY) throw;
            return;
        }
        mupdf::BufferPtr content(ctx_, loaded);
        // A property list is a dictionary, and the tokeniser opens one only at `<<`: drawing
        // instructions without those two bytes, most of them, hold none and need no walk.
        unsigned char* stored = nullptr;
        // `stored` points into the buffer that `content` owns and is valid only as long as that
        // buffer is unchanged.
        const size_t stored_len = fz_buffer_storage(ctx_, loaded, &stored);
        if (std::string_view(reinterpret_cast<const char*>(stored), stored_len).find("<<") == std::string_view::npos)
            return;
        try {
            mupdf::call(ctx_, [&] { content::walk_buffer(ctx_, doc_, loaded, &lists.visitor); });
        } catch (...) {
            // `ranges` may have been moved by reallocation during the walk, so the pointer is read
            // from the struct again here.
            fz_free(ctx_, lists.ranges);
            throw;
        }
        std::vector<Range> ranges(lists.ranges, lists.ranges + lists.count);
        fz_free(ctx_, lists.ranges);
        if (ranges.empty() || lists.visitor.damaged) return;

        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx_, loaded, &data);
        const std::string old(reinterpret_cast<const char*>(data), len);
        std::string rewritten;
        std::size_t copied = 0;
        bool changed = false;
        // Builds the new stream from the unchanged stretches and the cleaned lists. The ranges
        // have to be in ascending order and must not overlap, or r.start - copied would wrap
        // around. If 100 bytes have one list at 20 to 50 that shrinks to 12 bytes, the result is
        // 20 + 12 + 50 = 82 bytes.
        for (const Range& r : ranges) {
            const std::string cleaned = cleaned_property_list(old.substr(r.start, r.end - r.start));
            if (cleaned.empty()) continue;
            rewritten.append(old, copied, r.start - copied);
            rewritten += cleaned;
            copied = r.end;
            changed = true;
        }
        // An untouched stream is not written back, so it keeps its original compression.
        if (!changed) return;
        rewritten.append(old, copied, std::string::npos);
        const char* bytes = rewritten.data();
        const size_t size = rewritten.size();
        mupdf::call(ctx_, [&] {
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>(bytes), size);
            fz_try(ctx_)
            {
                // The 0 says that the bytes are not compressed. They were decoded on loading, so
                // the old filters must no longer apply.
                pdf_update_stream(ctx_, doc_, stream, buf, 0);
            }
            fz_always(ctx_)
            {
                // The stream keeps its own reference to the buffer, so this one is given up on
                // success and on failure.
                fz_drop_buffer(ctx_, buf);
            }
            fz_catch(ctx_)
            {
                fz_rethrow(ctx_);
            }
        });
    }

    // The property list `text` without its entries that hold a redacted text, written out; empty
    // when nothing in it needs to go.
    std::string cleaned_property_list(const std::string& text)
    {
        mupdf::ObjPtr dict = parse_object(ctx_, doc_, text);
        pdf_obj* d = dict.get();
        bool changed = false;
        const int n = mupdf::call(ctx_, [&] { return pdf_dict_len(ctx_, d); });
        // The list is a parsed copy, so entries can be deleted freely; the stream changes only if
        // the caller writes the result back.
        for (int i = n - 1; i >= 0; --i) {
            pdf_obj* key = mupdf::call(ctx_, [&] { return pdf_dict_get_key(ctx_, d, i); });
            pdf_obj* value = mupdf::call(ctx_, [&] { return pdf_dict_get_val(ctx_, d, i); });
            if (holds(value) || (key > PDF_LIMIT && holds(key))) {
                drop_key(d, key);
                changed = true;
            }
        }
        // Empty can only mean "unchanged": a list that lost all its entries still prints as
        // `<<>>`.
        if (!changed) return {};
        return print_object(ctx_, d);
    }

    fz_context* ctx_;
    pdf_document* doc_;
    // Borrowed, so the finder has to outlive the cleaner.
    const RedactedFinder& finder_;
    // Object numbers of the streams that pages draw, gathered before cleaning starts.
    const std::set<int> page_contents_;
};

} // namespace

void remove_hidden_copies(mupdf::Document& document, const RedactedFinder& finder)
{
    // With nothing redacted the document is left alone entirely, attached files included.
    if (finder.empty()) return;
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    Cleaner cleaner(ctx, doc, finder, page_content_numbers(ctx, doc));
    mupdf::for_each_object(document, [&](int num, pdf_obj* ref) { cleaner.clean_object(num, ref); });
}

} // namespace umbraveil
