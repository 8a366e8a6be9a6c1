#include "mupdf/MuPdf.h"

#include "mupdf/ContentStream.h"
#include "mupdf/UndrawablePictures.h"
#include "text/TextSearch.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace umbraveil::mupdf {

void throw_caught(fz_context* ctx)
{
    // Copy the message out first: MuPDF reuses its buffer for the next error.
    throw PdfError(fz_caught(ctx), fz_caught_message(ctx));
}

bool run_guarded(fz_context* ctx, void (*fn)(void*), void* arg)
{
    fz_try(ctx)
    {
        fn(arg);
    }
    fz_catch(ctx)
    {
        return false;
    }
    return true;
}

namespace {

// Every block MuPDF allocates carries a header in front of it: its size, so that freeing knows how
// much to give back to the budget, and its neighbours in the list of live blocks, so that the
// context can release what MuPDF itself loses. The header keeps the block aligned as malloc's
// would be.
struct BlockHeader {
    std::size_t size;
    BlockHeader* prev;
    BlockHeader* next;
};
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = (sizeof(BlockHeader) + kAlign - 1) / kAlign * kAlign;

BlockHeader* header_of(void* ptr)
{
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(ptr) - kHeader);
}
void* payload_of(BlockHeader* block)
{
    return reinterpret_cast<char*>(block) + kHeader;
}

// Reserves `size` more bytes of the budget; false when that would go over the limit, or when the
// allocations have run out.
bool reserve(Context::Budget* budget, std::size_t size)
{
    if (budget->allocations.fetch_add(1, std::memory_order_relaxed) >= budget->allocation_limit) return false;
    std::size_t used = budget->in_use.load(std::memory_order_relaxed);
    do {
        if (size > budget->limit || used > budget->limit - size) return false;
    } while (!budget->in_use.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    std::size_t now = used + size;
    std::size_t peak = budget->peak.load(std::memory_order_relaxed);
    while (now > peak && !budget->peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
}

void give_back(Context::Budget* budget, std::size_t size)
{
    budget->in_use.fetch_sub(size, std::memory_order_relaxed);
}

void link(Context::Budget* budget, BlockHeader* block)
{
    block->prev = nullptr;
    block->next = static_cast<BlockHeader*>(budget->blocks);
    if (block->next) block->next->prev = block;
    budget->blocks = block;
}

void unlink(Context::Budget* budget, BlockHeader* block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        budget->blocks = block->next;
    if (block->next) block->next->prev = block->prev;
}

// MuPDF reacts to a null return by emptying its cache and trying again, and then throws its
// out-of-memory error, which the guarded call turns into an exception like any other failure.
void* budget_malloc(void* user, std::size_t size)
{
    auto* budget = static_cast<Context::Budget*>(user);
    if (size > SIZE_MAX - kHeader || !reserve(budget, size)) return nullptr;
    auto* block = static_cast<BlockHeader*>(std::malloc(kHeader + size));
    if (!block) {
        give_back(budget, size);
        return nullptr;
    }
    block->size = size;
    std::lock_guard<std::mutex> lock(budget->lock);
    link(budget, block);
    return payload_of(block);
}

void budget_free(void* user, void* ptr)
{
    if (!ptr) return;
    auto* budget = static_cast<Context::Budget*>(user);
    BlockHeader* block = header_of(ptr);
    {
        std::lock_guard<std::mutex> lock(budget->lock);
        unlink(budget, block);
    }
    give_back(budget, block->size);
    std::free(block);
}

void* budget_realloc(void* user, void* ptr, std::size_t size)
{
    if (!ptr) return budget_malloc(user, size);
    if (size == 0) {
        budget_free(user, ptr);
        return nullptr;
    }
    auto* budget = static_cast<Context::Budget*>(user);
    BlockHeader* block = header_of(ptr);
    const std::size_t old = block->size;
    if (size > SIZE_MAX - kHeader) return nullptr;
    if (size > old && !reserve(budget, size - old)) return nullptr;
    std::lock_guard<std::mutex> lock(budget->lock);
    // The block may move, so it leaves the list while realloc runs and rejoins where it landed.
    unlink(budget, block);
    auto* moved = static_cast<BlockHeader*>(std::realloc(block, kHeader + size));
    if (!moved) {
        link(budget, block); // the old block is still valid and still counted
        if (size > old) give_back(budget, size - old);
        return nullptr;
    }
    if (size < old) give_back(budget, old - size);
    moved->size = size;
    link(budget, moved);
    return payload_of(moved);
}

fz_context* new_budgeted_context(Context::Budget* budget)
{
    fz_alloc_context alloc{budget, budget_malloc, budget_realloc, budget_free};
    // MuPDF copies the allocator into the context.
    return fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
}

} // namespace

Context::Context(std::size_t memory_limit, std::size_t allocation_limit)
    : budget_(memory_limit, allocation_limit), ctx_(new_budgeted_context(&budget_))
{
    if (!ctx_) throw PdfError(FZ_ERROR_MEMORY, "cannot create a MuPDF context");
    fz_set_warning_callback(ctx_, nullptr, nullptr);
    fz_set_error_callback(ctx_, nullptr, nullptr);
    fz_context* ctx = ctx_;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx)
    {
        PdfError error(fz_caught(ctx), fz_caught_message(ctx));
        fz_drop_context(ctx);
        throw error;
    }
}

Context::~Context()
{
    fz_drop_context(ctx_);
    // Nothing can reach a block that is still live once the context is gone. MuPDF 1.21 loses
    // some on its own: applying redactions to a page that draws an image leaks a reference to
    // that image, its compressed data included. Over a batch of scans that would add up to the
    // size of the documents, so the blocks are released here.
    std::lock_guard<std::mutex> lock(budget_.lock);
    for (auto* block = static_cast<BlockHeader*>(budget_.blocks); block;) {
        BlockHeader* next = block->next;
        std::free(block);
        block = next;
    }
    budget_.blocks = nullptr;
    budget_.in_use.store(0, std::memory_order_relaxed);
}

namespace {

// Gives each page, and each node of the page tree, that a /Kids array holds as a direct dictionary
// an object of its own in place of it. Such a tree is valid and every reader draws its pages, but
// MuPDF's map of the tree and every step that knows a page by its object number need the page to
// be an object. Called only on a tree that MuPDF has just walked whole without fault, so the walk
// ends; the depth bound guards against a tree changed since. C-style.
void give_pages_objects(fz_context* ctx, pdf_document* doc, pdf_obj* node, int depth)
{
    if (depth > 256) fz_throw(ctx, FZ_ERROR_GENERIC, "page tree too deep");
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i) {
        pdf_obj* kid = pdf_array_get(ctx, kids, i);
        if (!pdf_is_dict(ctx, kid)) continue;
        if (!pdf_is_indirect(ctx, kid)) {
            pdf_obj* ref = pdf_add_object(ctx, doc, kid);
            pdf_array_put_drop(ctx, kids, i, ref);
            kid = pdf_array_get(ctx, kids, i);
        }
        if (pdf_dict_get(ctx, kid, PDF_NAME(Kids))) give_pages_objects(ctx, doc, kid, depth + 1);
    }
}

// Maps the page tree; a tree that holds pages as direct dictionaries is first given objects
// for them, as the map knows a page by its object number (0 for a direct one).
void map_page_tree(fz_context* ctx, pdf_document* pdf)
{
    pdf_load_page_tree(ctx, pdf);
    bool direct = false;
    for (int i = 0; i < pdf->map_page_count && !direct; ++i)
        direct = pdf->fwd_page_map[i] <= 0;
    if (!direct) return;
    pdf_drop_page_tree(ctx, pdf);
    give_pages_objects(ctx, pdf, pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages"), 0);
    pdf_load_page_tree(ctx, pdf);
}

} // namespace

Document::Document(fz_context* ctx, const std::string& path, Kind kind)
{
    const char* p = path.c_str();
    doc_ = DocumentPtr(ctx, call(ctx, [&] {
                           return kind == Kind::ByName ? fz_open_document(ctx, p)
                                                       : reinterpret_cast<fz_document*>(pdf_open_document(ctx, p));
                       }));
    if (kind == Kind::PdfObjects) return;
    // Without this map MuPDF finds a page by walking the page tree from its root, so a run over a
    // document's pages costs the square of their number (over a minute for 20000 pages). Only
    // speed depends on it: when the tree cannot be mapped, pages are found the slow way, and a
    // tree that is really broken fails when its pages are loaded.
    fz_document* d = doc_.get();
    try {
        call(ctx, [&] {
            if (pdf_document* pdf = pdf_specifics(ctx, d); pdf && !fz_needs_password(ctx, d)) map_page_tree(ctx, pdf);
        });
    } catch (const PdfError&) {
    }
}

pdf_document* Document::pdf() const
{
    return pdf_specifics(ctx(), get());
}

int Document::page_count() const
{
    fz_context* c = ctx();
    fz_document* d = get();
    return call(c, [&] { return fz_count_pages(c, d); });
}

namespace {

// More drawing instructions than any real page has: a few kilobytes of compressed data can inflate
// to gigabytes, and every pass over the page (text, images, redaction) would read all of them.
constexpr int64_t kMaxPageContent = int64_t{256} << 20;

// The decoded size of the page's content, counted up to just past `limit`.
int64_t content_size(fz_context* ctx, pdf_page* page, int64_t limit)
{
    fz_stream* stm = content::open_page_contents(ctx, page->doc, page->obj);
    int64_t total = 0;
    fz_var(total);
    fz_try(ctx)
    {
        total = static_cast<int64_t>(fz_skip(ctx, stm, static_cast<size_t>(limit + 1)));
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return total;
}

} // namespace

Page::Page(Document& document, int index) : document_(&document), index_(index)
{
    reload();
    fz_context* c = page_.ctx();
    pdf_page* p = pdf();
    if (!p) return;
    const int64_t size = call(c, [&] { return content_size(c, p, kMaxPageContent); });
    if (size > kMaxPageContent)
        throw PdfError(FZ_ERROR_GENERIC, "page " + std::to_string(index + 1) +
                                             " holds more than 256 MiB of drawing instructions, far more than a "
                                             "real page; the file is damaged or built to exhaust the computer");
}

void Page::reload()
{
    fz_context* c = document_->ctx();
    fz_document* d = document_->get();
    int i = index_;
    page_.reset();
    page_ = PagePtr(c, call(c, [&] { return fz_load_page(c, d, i); }));
}

PdfError page_failure(const Page& page, const std::string& what, const PdfError& cause)
{
    return PdfError(cause.code(), "page " + std::to_string(page.index() + 1) + " " + what + ": " + cause.what());
}

fz_rect Page::bounds() const
{
    fz_context* c = ctx();
    fz_page* p = get();
    return call(c, [&] { return fz_bound_page(c, p); });
}

TextPage::TextPage(TextPagePtr page) : page_(std::move(page)) {}
TextPage::TextPage(TextPage&&) noexcept = default;
TextPage& TextPage::operator=(TextPage&&) noexcept = default;
TextPage::~TextPage() = default;

const TextSearch& TextPage::search() const
{
    if (!search_) search_ = std::make_unique<TextSearch>(page_.get());
    return *search_;
}

void run_everything(fz_context* ctx, fz_page* page, fz_device* dev)
{
    // Without a usage MuPDF hides no optional content: layers switched off, content shown only
    // in print, and content whose visibility policy depends on other layers are all drawn.
    if (pdf_page* pdf = pdf_page_from_fz_page(ctx, page)) {
        stand_in_for_undrawable_pictures(ctx, pdf);
        pdf_run_page_with_usage(ctx, pdf, dev, fz_identity, nullptr, nullptr);
    } else
        fz_run_page(ctx, page, dev, fz_identity, nullptr);
}

fz_pixmap* render_everything(fz_context* ctx, fz_page* page, fz_matrix ctm)
{
    if (pdf_page* pdf = pdf_page_from_fz_page(ctx, page)) {
        stand_in_for_undrawable_pictures(ctx, pdf);
        return pdf_new_pixmap_from_page_with_usage(ctx, pdf, ctm, fz_device_gray(ctx), 0, nullptr);
    }
    return fz_new_pixmap_from_page(ctx, page, ctm, fz_device_gray(ctx), 0);
}

TextPage whole_page_text(Page& page, int flags)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    fz_rect bounds = page.bounds();
    TextPagePtr text(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    fz_stext_page* t = text.get();
    fz_stext_options options{};
    options.flags = flags;
    DevicePtr device(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, t, &options); }));
    fz_device* dev = device.get();
    call(ctx, [&] {
        run_everything(ctx, p, dev);
        fz_close_device(ctx, dev);
    });
    return TextPage(std::move(text));
}

} // namespace umbraveil::mupdf
