#include "run/PictureInput.h"

#include "output/OutputFile.h"
#include "output/Paths.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace umbraveil {
namespace {

// MuPDF gives a picture that states no resolution one of its own (96 dpi), which cannot be told
// from a stated one; so whether the file states one is read here, from the few places the three
// formats keep it.
class StatedResolution {
public:
    StatedResolution(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // Whether the `index`-th image of a TIFF (counted along its chain of directories) has an
    // XResolution tag.
    bool tiff(std::size_t header, int index) const
    {
        if (header + 8 > size_) return false;
        const bool little = data_[header] == 'I';
        std::size_t ifd = header + number(header + 4, 4, little);
        for (int i = 0; i < index; ++i) {
            if (ifd + 2 > size_) return false;
            const std::size_t entries = number(ifd, 2, little);
            const std::size_t next = ifd + 2 + entries * 12;
            if (next + 4 > size_) return false;
            const std::size_t offset = number(next, 4, little);
            if (offset == 0) return false;
            ifd = header + offset;
        }
        if (ifd + 2 > size_) return false;
        const std::size_t entries = number(ifd, 2, little);
        for (std::size_t e = 0; e < entries && ifd + 2 + e * 12 + 12 <= size_; ++e)
            if (number(ifd + 2 + e * 12, 2, little) == kXResolution) return true;
        return false;
    }

    // A pHYs chunk in metres before the image data.
    bool png() const
    {
        for (std::size_t at = 8; at + 12 <= size_;) {
            const std::size_t length = number(at, 4, false);
            const std::string_view type(reinterpret_cast<const char*>(data_ + at + 4), 4);
            if (type == "IDAT" || length > size_ - at - 12) return false;
            if (type == "pHYs" && length >= 9) return data_[at + 8 + 8] == 1;
            at += 12 + length;
        }
        return false;
    }

    // A JFIF density in dots per inch or centimetre, or an XResolution in the Exif data, before
    // the scan begins.
    bool jpeg() const
    {
        for (std::size_t at = 2; at + 4 <= size_ && data_[at] == 0xFF;) {
            const unsigned char marker = data_[at + 1];
            if (marker == 0xDA || marker == 0xD9) return false; // the scan, or the end
            const std::size_t length = number(at + 2, 2, false);
            if (length < 2 || length > size_ - at - 2) return false;
            const std::string_view payload(reinterpret_cast<const char*>(data_ + at + 4), length - 2);
            if (marker == 0xE0 && payload.size() >= 12 && payload.substr(0, 5) == std::string_view("JFIF\0", 5) &&
                (payload[7] == 1 || payload[7] == 2))
                return true;
            if (marker == 0xE1 && payload.size() >= 14 && payload.substr(0, 6) == std::string_view("Exif\0\0", 6) &&
                StatedResolution(data_ + at + 10, length - 8).tiff(0, 0))
                return true;
            at += 2 + length;
        }
        return false;
    }

private:
    static constexpr std::size_t kXResolution = 282;

    std::size_t number(std::size_t at, int bytes, bool little) const
    {
        std::size_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::size_t b = data_[at + std::size_t(little ? bytes - 1 - i : i)];
            value = (value << 8) | b;
        }
        return value;
    }

    const unsigned char* data_;
    std::size_t size_;
};

int stated_or_default(bool stated, int dpi)
{
    return stated && dpi > 0 ? dpi : kPictureDefaultDpi;
}

// Draws `image` as the picture shows it (its orientation applied, transparency over white) into
// plain grey or RGB pixels, and adds those as a new last page of `doc`, `xres` by `yres` pixels
// per inch along the image's own axes. Drawing, rather than copying the file's data, leaves its
// metadata and colour profile behind. C-style.
void add_picture_page(fz_context* ctx, pdf_document* doc, fz_image* image, int xres, int yres)
{
    fz_pixmap* pixels = nullptr;
    fz_device* device = nullptr;
    fz_image* drawn = nullptr;
    fz_compressed_buffer* packed = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* page = nullptr;
    fz_buffer* contents = nullptr;
    fz_var(pixels);
    fz_var(device);
    fz_var(drawn);
    fz_var(packed);
    fz_var(resources);
    fz_var(page);
    fz_var(contents);
    fz_try(ctx)
    {
        // Orientations 2, 4, 6 and 8 turn the picture a quarter.
        const int orientation = fz_image_orientation(ctx, image);
        const bool turned = orientation == 2 || orientation == 4 || orientation == 6 || orientation == 8;
        const int w = turned ? image->h : image->w;
        const int h = turned ? image->w : image->h;
        const float width = float(double(w) * 72 / (turned ? yres : xres));
        const float height = float(double(h) * 72 / (turned ? xres : yres));
        fz_colorspace* space = fz_device_rgb(ctx);
        if (image->imagemask || !image->colorspace || fz_colorspace_is_gray(ctx, image->colorspace))
            space = fz_device_gray(ctx);
        pixels = fz_new_pixmap(ctx, space, w, h, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pixels, 255);
        device = fz_new_draw_device(ctx, fz_identity, pixels);
        fz_fill_image(ctx, device, image,
                      fz_concat(fz_image_orientation_matrix(ctx, image), fz_scale(float(w), float(h))), 1.0f,
                      fz_default_color_params);
        fz_close_device(ctx, device);
        // Deflated at once: a fax of hundreds of pages would otherwise be held whole as raw pixels
        // until the file is saved.
        packed = fz_malloc_struct(ctx, fz_compressed_buffer);
        packed->params.type = FZ_IMAGE_FLATE;
        packed->params.u.flate.columns = w;
        packed->params.u.flate.colors = pixels->n;
        packed->params.u.flate.predictor = 1;
        packed->params.u.flate.bpc = 8;
        size_t packed_size = 0;
        unsigned char* deflated = fz_new_deflated_data(ctx, &packed_size, pixels->samples,
                                                       size_t(pixels->stride) * size_t(h), FZ_DEFLATE_DEFAULT);
        packed->buffer = fz_new_buffer_from_data(ctx, deflated, packed_size);
        fz_drop_pixmap(ctx, pixels);
        pixels = nullptr;
        fz_compressed_buffer* handed = packed;
        packed = nullptr; // the image owns it from here, also when making it fails
        drawn = fz_new_image_from_compressed_buffer(ctx, w, h, 8, space, 0, 0, 0, 0, nullptr, nullptr, handed, nullptr);

        resources = pdf_new_dict(ctx, doc, 1);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobjects, "Im0", pdf_add_image(ctx, doc, drawn));
        contents = fz_new_buffer(ctx, 64);
        fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", width, height);
        page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), 0, resources, contents);
        pdf_insert_page(ctx, doc, -1, page);
    }
    fz_always(ctx)
    {
        pdf_drop_obj(ctx, page);
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        fz_drop_image(ctx, drawn);
        fz_drop_compressed_buffer(ctx, packed);
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixels);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// The PDF of every image in `data`. C-style.
pdf_document* new_picture_pdf(fz_context* ctx, fz_buffer* data)
{
    pdf_document* doc = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* subimage = nullptr;
    fz_var(doc);
    fz_var(image);
    fz_var(subimage);
    fz_try(ctx)
    {
        unsigned char* bytes = nullptr;
        const size_t size = fz_buffer_storage(ctx, data, &bytes);
        unsigned char head[8] = {};
        memcpy(head, bytes, size < sizeof head ? size : sizeof head);
        const StatedResolution stated_resolution(bytes, size);
        doc = pdf_create_document(ctx);
        if (fz_recognize_image_format(ctx, head) == FZ_IMAGE_TIFF) {
            const int count = fz_load_tiff_subimage_count(ctx, bytes, size);
            if (count < 1) fz_throw(ctx, FZ_ERROR_GENERIC, "the TIFF holds no image");
            for (int i = 0; i < count; ++i) {
                subimage = fz_load_tiff_subimage(ctx, bytes, size, i);
                image = fz_new_image_from_pixmap(ctx, subimage, nullptr);
                const bool stated = stated_resolution.tiff(0, i);
                add_picture_page(ctx, doc, image, stated_or_default(stated, subimage->xres),
                                 stated_or_default(stated, subimage->yres));
                fz_drop_image(ctx, image);
                image = nullptr;
                fz_drop_pixmap(ctx, subimage);
                subimage = nullptr;
            }
        } else {
            image = fz_new_image_from_buffer(ctx, data);
            const int format = fz_recognize_image_format(ctx, head);
            const bool stated = (format == FZ_IMAGE_PNG && stated_resolution.png()) ||
                                (format == FZ_IMAGE_JPEG && stated_resolution.jpeg());
            add_picture_page(ctx, doc, image, stated_or_default(stated, image->xres),
                             stated_or_default(stated, image->yres));
        }
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, subimage);
    }
    fz_catch(ctx)
    {
        pdf_drop_document(ctx, doc);
        fz_rethrow(ctx);
    }
    return doc;
}

} // namespace

mupdf::Document picture_document(fz_context* ctx, const std::string& path)
{
    const char* name = path.c_str();
    const mupdf::BufferPtr data(ctx, mupdf::call(ctx, [&] { return fz_read_file(ctx, name); }));
    fz_buffer* bytes = data.get();
    pdf_document* doc = mupdf::call(ctx, [&] { return new_picture_pdf(ctx, bytes); });
    return mupdf::Document(mupdf::DocumentPtr(ctx, reinterpret_cast<fz_document*>(doc)));
}

} // namespace umbraveil

namespace umbraveil {

bool is_picture_path(const std::string& path)
{
    return is_picture_extension(split_extension(std::filesystem::path(path).filename().string()).second);
}

mupdf::Document open_input_document(fz_context* ctx, const std::string& path)
{
    return is_picture_path(path) ? picture_document(ctx, path) : mupdf::Document(ctx, path);
}

} // namespace umbraveil
