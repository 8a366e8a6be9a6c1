// Writing the redacted document as a new, compact file, in time that grows with the file and not
// faster.
//
// MuPDF's own save can take without bound on ordinary files: merging duplicate objects (its
// garbage collection levels 3 and 4) compares every object with every other one, and cleaning
// content streams follows the forms of shared resource dictionaries down every path, which grows
// with the factorial of their number. The file is therefore written with garbage collection that
// drops unused objects and renumbers the rest, after duplicates were merged here by hash; content
// streams are not cleaned again, since every redacted page was just rewritten by the redaction
// filter and a page without redactions keeps its content as it was.
#pragma once

#include <cstddef>
#include <vector>

#include "mupdf/MuPdf.h"

namespace umbraveil {

struct MergeStatistics {
    std::size_t objects = 0;     // objects in use that were looked at
    std::size_t comparisons = 0; // full comparisons of two objects whose hashes agreed
    std::size_t merged = 0;      // objects found to be the same as an earlier one
};

// Makes every reference to an object in use that is the same as an earlier one (the same
// dictionary, array or value; for a stream also the same stored bytes) refer to that earlier one,
// as MuPDF's highest garbage collection does, so that saving with garbage collection drops the
// copies.
MergeStatistics merge_duplicate_objects(mupdf::Document& document);

// Deflates the page's content streams that were rewritten in memory, as saving would: until the
// file is saved they are held, and on a long document they were the largest part of what a run
// holds. The stream reads as before; saving copies it as it is.
void deflate_rewritten_content(mupdf::Page& page);

// The bytes deflated as the writer deflates a stream (zlib's compress(), its default level, which
// is MuPDF's), so a stream deflated ahead of saving comes out as the writer would write it; empty
// when they cannot be. Only zlib runs: any thread may call it over bytes nothing changes meanwhile.
std::vector<unsigned char> deflated_as_the_writer(const unsigned char* data, std::size_t length);

// Mends what MuPDF's writer would otherwise stop at in the dictionaries of streams that are kept
// as they were, without changing how any reader decodes them: a /DecodeParms array shorter than
// the /Filter array is filled up with nulls.
void mend_stream_dictionaries(mupdf::Document& document);

// Writes the document into the open file `fd`: a full new file, never an update of the original,
// stream dictionaries mended, duplicates merged, unused objects dropped, streams compressed, and without encryption.
// Large streams held in memory (the pictures redaction blanked) are deflated on two cores first,
// byte for byte as the writer would deflate them. Returns what the merge found.
MergeStatistics save_document(mupdf::Document& document, int fd);

} // namespace umbraveil
