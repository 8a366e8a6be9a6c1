// Move-only owners of MuPDF objects, and the one place where MuPDF's setjmp/longjmp errors
// become C++ exceptions.
//
// Rule for everything passed to call(): it may only call MuPDF's C functions and touch
// trivially destructible locals. A longjmp must never cross a frame with destructors, and a
// C++ exception must never unwind through fz_try.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "umbraveil/Errors.h"

namespace umbraveil {
class TextSearch;
} // namespace umbraveil

namespace umbraveil::mupdf {

[[noreturn]] void throw_caught(fz_context* ctx);

// Runs fn(arg) under fz_try; false when MuPDF threw. Kept out of line so that no caller's locals
// live in the frame that setjmp saves.
bool run_guarded(fz_context* ctx, void (*fn)(void*), void* arg);

template <class Fn> auto call(fz_context* ctx, Fn&& fn) -> decltype(fn())
{
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        auto thunk = [](void* f) { (*static_cast<std::remove_reference_t<Fn>*>(f))(); };
        if (!run_guarded(ctx, thunk, &fn)) throw_caught(ctx);
    } else {
        static_assert(std::is_trivially_copyable_v<R> && std::is_trivially_destructible_v<R>,
                      "only plain values may come out of a guarded MuPDF call");
        struct Closure {
            std::remove_reference_t<Fn>* fn;
            R result;
        } closure{&fn, R{}};
        auto thunk = [](void* c) {
            auto* cl = static_cast<Closure*>(c);
            cl->result = (*cl->fn)();
        };
        if (!run_guarded(ctx, thunk, &closure)) throw_caught(ctx);
        return closure.result;
    }
}

// A context for one thread's work. Warnings and errors are kept off the terminal: callers
// report failures through their own messages.
//
// Everything MuPDF allocates through the context counts against a budget. A hostile file (a
// small stream that inflates to gigabytes, an image that claims enormous dimensions) then ends
// in MuPDF's own out-of-memory error, which fails that one file, instead of exhausting the
// machine. The budget is far above what any real document needs. Whatever MuPDF still holds when
// the context is dropped is released with it.
//
// The number of allocations can be bounded too: work that runs away without holding on to memory
// (a walk that visits the same objects down every path) then ends in the same error. Tests use it
// as a bound on work that does not depend on the speed of the machine.
class Context {
public:
    static constexpr std::size_t kDefaultMemoryLimit = std::size_t{2} << 30; // 2 GiB

    explicit Context(std::size_t memory_limit = kDefaultMemoryLimit, std::size_t allocation_limit = SIZE_MAX);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    fz_context* get() const { return ctx_; }
    operator fz_context*() const { return ctx_; }

    // Bytes MuPDF holds at the moment, and the most it held at once.
    std::size_t memory_in_use() const { return budget_.in_use.load(std::memory_order_relaxed); }
    std::size_t memory_peak() const { return budget_.peak.load(std::memory_order_relaxed); }
    // How many blocks MuPDF has asked for so far.
    std::size_t allocations() const { return budget_.allocations.load(std::memory_order_relaxed); }

    struct Budget {
        Budget(std::size_t max, std::size_t max_allocations) : limit(max), allocation_limit(max_allocations) {}
        std::size_t limit;
        std::size_t allocation_limit;
        std::atomic<std::size_t> allocations{0};
        std::atomic<std::size_t> in_use{0};
        std::atomic<std::size_t> peak{0};
        std::mutex lock;        // guards the list of live blocks
        void* blocks = nullptr; // the live blocks, newest first
    };

private:
    Budget budget_; // must outlive ctx_, which allocates through it until it is dropped
    fz_context* ctx_;
};

// Owns one reference to a MuPDF object dropped with `Drop(ctx, ptr)`.
template <class T, void (*Drop)(fz_context*, T*)> class Owner {
public:
    Owner() = default;
    Owner(fz_context* ctx, T* ptr) : ctx_(ctx), ptr_(ptr) {}
    Owner(Owner&& o) noexcept : ctx_(o.ctx_), ptr_(std::exchange(o.ptr_, nullptr)) {}
    Owner& operator=(Owner&& o) noexcept
    {
        if (this != &o) {
            reset();
            ctx_ = o.ctx_;
            ptr_ = std::exchange(o.ptr_, nullptr);
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { reset(); }

    void reset()
    {
        if (ptr_) {
            // Dropping can in principle throw inside MuPDF; swallow it so destructors stay safe.
            fz_context* ctx = ctx_;
            T* ptr = std::exchange(ptr_, nullptr);
            fz_try(ctx)
            {
                Drop(ctx, ptr);
            }
            fz_catch(ctx) {}
        }
    }
    T* get() const { return ptr_; }
    T* release() { return std::exchange(ptr_, nullptr); }
    fz_context* ctx() const { return ctx_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    fz_context* ctx_ = nullptr;
    T* ptr_ = nullptr;
};

using DocumentPtr = Owner<fz_document, fz_drop_document>;
using PagePtr = Owner<fz_page, fz_drop_page>;
using TextPagePtr = Owner<fz_stext_page, fz_drop_stext_page>;
using PixmapPtr = Owner<fz_pixmap, fz_drop_pixmap>;
using BufferPtr = Owner<fz_buffer, fz_drop_buffer>;
using DevicePtr = Owner<fz_device, fz_drop_device>;
inline void drop_obj(fz_context* ctx, pdf_obj* obj)
{
    pdf_drop_obj(ctx, obj);
}
using ObjPtr = Owner<pdf_obj, drop_obj>;

class Document {
public:
    enum class Kind { ByName, Pdf, PdfObjects };
    // Throws PdfError. By name, MuPDF chooses the handler by the file's extension; a file known
    // to be a PDF may have a name without one. PdfObjects: a PDF read only for its objects,
    // whose pages are not mapped ahead.
    Document(fz_context* ctx, const std::string& path, Kind kind = Kind::ByName);
    // Takes over a document made in memory.
    explicit Document(DocumentPtr document) : doc_(std::move(document)) {}
    fz_context* ctx() const { return doc_.ctx(); }
    fz_document* get() const { return doc_.get(); }
    pdf_document* pdf() const; // null when the file is not a PDF
    int page_count() const;

private:
    DocumentPtr doc_;
};

class Page {
public:
    Page(Document& document, int index);
    fz_context* ctx() const { return page_.ctx(); }
    fz_page* get() const { return page_.get(); }
    pdf_page* pdf() const { return pdf_page_from_fz_page(page_.ctx(), page_.get()); }
    Document& document() const { return *document_; }
    int index() const { return index_; }
    fz_rect bounds() const;
    // Drops the loaded page and loads it again, so caches of annotations and content are fresh.
    void reload();

private:
    Document* document_;
    int index_;
    PagePtr page_;
};

// Calls `visit(num, ref)` for every object of the file in order of number, `ref` a reference to
// it (streams are known to MuPDF by reference only), borrowed for the call. An object that cannot
// be loaded is free or broken and holds nothing a reader could show: it is handed to
// `broken(num)` instead. Running out of memory is no broken object and ends the walk. The table
// is read again after each object, as MuPDF may grow it when it repairs the file.
template <class Visit, class Broken> void for_each_object(Document& document, Visit&& visit, Broken&& broken);
template <class Visit> void for_each_object(Document& document, Visit&& visit)
{
    for_each_object(document, std::forward<Visit>(visit), [](int) {});
}
// The same for the objects whose number `take(num)` takes; the others are not even loaded.
template <class Take, class Visit, class Broken>
void for_each_object_taken(Document& document, Take&& take, Visit&& visit, Broken&& broken);

// `cause` said of one page, for the user: "page {n} {what}: {MuPDF's reason}", keeping its code.
PdfError page_failure(const Page& page, const std::string& what, const PdfError& cause);

// A page's structured text; it is not changed once made.
class TextPage {
public:
    explicit TextPage(TextPagePtr page);
    TextPage(TextPage&&) noexcept;
    TextPage& operator=(TextPage&&) noexcept;
    ~TextPage();
    fz_context* ctx() const { return page_.ctx(); }
    fz_stext_page* get() const { return page_.get(); }
    // What the page's hits are looked up in, made on first use and kept for later searches.
    const TextSearch& search() const;

private:
    TextPagePtr page_;
    mutable std::unique_ptr<TextSearch> search_;
};

// Draws everything the page can show: contents, annotations and widgets, and optional content
// whatever its layer's state, since any layer can be switched on in the output. A picture that
// cannot be loaded is run as a stand-in that draws nothing (see UndrawablePictures.h).
// C-style.
void run_everything(fz_context* ctx, fz_page* page, fz_device* dev);

// A grey picture of what run_everything draws. C-style.
fz_pixmap* render_everything(fz_context* ctx, fz_page* page, fz_matrix ctm);

// The structured text of the whole page as run_everything draws it.
TextPage whole_page_text(Page& page, int flags);

template <class Take, class Visit, class Broken>
void for_each_object_taken(Document& document, Take&& take, Visit&& visit, Broken&& broken)
{
    fz_context* ctx = document.ctx();
    pdf_document* doc = document.pdf();
    if (!doc) return;
    for (int num = 1; num < call(
                                ctx, [&] { return pdf_xref_len(ctx, doc); });
         ++num) {
        if (!take(num)) continue;
        try {
            call(ctx, [&] { pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num)); });
        } catch (const PdfError& e) {
            if (e.code() == FZ_ERROR_MEMORY) throw;
            broken(num);
            continue;
        }
        ObjPtr ref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        visit(num, ref.get());
    }
}

template <class Visit, class Broken> void for_each_object(Document& document, Visit&& visit, Broken&& broken)
{
    for_each_object_taken(
        document, [](int) { return true; }, visit, broken);
}

} // namespace umbraveil::mupdf
