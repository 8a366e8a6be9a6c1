// Reading a document's pages in order with OCR on more than one core: once a scanned page turns
// up, the pages after it are read ahead. The run's thread draws each scanned page while
// Tesseract reads the ones before on worker threads, each worker with one Tesseract instance
// for the whole document. Workers get plain pixels and give back plain recognised symbols; all
// MuPDF work stays on the run's thread.
//
// A page's text, its log lines and its failures come out when that page is asked for, so a run
// reads exactly as it would page after page. At most one page per worker and one more are drawn
// and not yet taken.
#pragma once

#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "mupdf/MuPdf.h"
#include "ocr/OcrTextPage.h"
#include "ocr/UnexplainedInk.h"
#include "text/PageText.h"

namespace umbraveil {

class OcrReadAhead {
public:
    // `workers` 0 reads every page when it is asked for, on the calling thread. `keep_glyphs`:
    // whether the pages' texts carry the glyphs they draw (see read_own_text).
    OcrReadAhead(mupdf::Document& document, const LogCallback& log_callback, int workers = default_workers(),
                 bool keep_glyphs = true);
    ~OcrReadAhead();
    OcrReadAhead(const OcrReadAhead&) = delete;
    OcrReadAhead& operator=(const OcrReadAhead&) = delete;

    // The text of `page`; pages are asked for one after another from the first.
    PageText text_of(mupdf::Page& page);

    // Two, or one on a single core.
    static int default_workers();

    // Pictures handed to Tesseract so far; one read before in this run is not handed again.
    int pictures_recognised() const { return recognised_; }

private:
    struct Ahead;
    class Workers;

    Ahead read_ahead(int index);
    // Hands the page's picture for OCR to the workers: the whole page of a scan, or the ink that
    // the page's own text does not explain, when there is any to read.
    void send(Ahead& ahead, mupdf::Page& page);
    // Draws the pieces of ink from `next` on and hands out each that shows something, `first`
    // (drawn already) before them.
    void send_ink(Ahead& ahead, InkPieces& pieces, std::size_t next, OcrImage first);
    // Hands one piece to the workers; with `remember`, a piece whose pixels were read before in
    // this run takes what was read then instead.
    void hand_out(Ahead& ahead, OcrImage image, bool remember);
    PageText finish(mupdf::Page& page, Ahead ahead, bool announced);

    mupdf::Document& document_;
    const LogCallback& log_;
    const int worker_count_;
    const bool keep_glyphs_;
    std::unique_ptr<Workers> workers_; // started at the first scanned page
    std::deque<Ahead> ahead_;
    std::deque<std::pair<std::string, std::shared_future<RecognisedPagePtr>>> read_; // latest first
    int recognised_ = 0;
};

} // namespace umbraveil
