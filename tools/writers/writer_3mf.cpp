// 3MF packages: model XML written by hand, zipped by libzip in memory.
#include "tools/writers/writer_3mf.h"

#include <zip.h>

#include <cstdio>

namespace vt {

namespace {

// Nine significant digits are enough for any finite float to read back as the same value, and the
// longest such text, like -1.17549435e-38, fits the 32 bytes with room to spare.
void append_number(std::string& out, float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    out += text;
}

}  // namespace

// Builds the archive inside a growable libzip buffer source, then copies the finished bytes out of
// it. Each failure it checks for ends in an empty result.
Bytes write_zip(const std::vector<ZipPart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* archive_source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (archive_source == nullptr) return {};
    zip_t* archive = zip_open_from_source(archive_source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open does not take over the source, so it is still ours to free.
        zip_source_free(archive_source);
        return {};
    }
    // The archive owns one reference to the source and drops it on close or discard. This second
    // reference keeps the buffer alive so that it can be read afterwards.
    zip_source_keep(archive_source);
    bool good = true;
    for (const ZipPart& part : parts) {
        // The last argument 0 leaves ownership with the caller: libzip reads part.bytes in place,
        // as late as zip_close, so parts must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1
                              : zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The archive takes over a part's source only when the add succeeds, so a refused one is
        // freed here.
        if (index < 0) {
            zip_source_free(source);
            good = false;
            break;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 part.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    Bytes out;
    // Compression and writing happen in zip_close, so the buffer holds the archive only after it
    // succeeds. A discard drops the archive unwritten.
    if (!good) {
        zip_discard(archive);
    } else if (zip_close(archive) == 0 && zip_source_open(archive_source) == 0) {
        zip_source_seek(archive_source, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(archive_source);
        zip_source_seek(archive_source, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            // A short read clears the result, so a cut-off archive is not returned.
            if (zip_source_read(archive_source, out.data(), out.size()) != size) out.clear();
        }
        zip_source_close(archive_source);
    }
    // Gives back the reference kept above; out holds its own copy of the bytes.
    zip_source_free(archive_source);
    return out;
}

std::string write_3mf_model(const WriterModel& model, const char* unit) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model xml:lang=\"en-US\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"";
    if (unit != nullptr) out += std::string(" unit=\"") + unit + "\"";
    out += ">\n <resources>\n";
    for (std::size_t n = 0; n < model.objects.size(); ++n) {
        const WriterObject& object = model.objects[n];
        out += "  <object id=\"" + std::to_string(n + 1) + "\" type=\"model\">\n   <mesh>\n";
        out += "    <vertices>\n";
        for (const Vec3& v : object.vertices) {
            out += "     <vertex x=\"";
            append_number(out, v.x);
            out += "\" y=\"";
            append_number(out, v.y);
            out += "\" z=\"";
            append_number(out, v.z);
            out += "\"/>\n";
        }
        out += "    </vertices>\n    <triangles>\n";
        // Turns 1-based vertex numbers into the 0-based ones of the XML: a face (1, 2, 3, 4) gives
        // 0 1 2 and 0 2 3, while (1, 2, 3, 3) gives only 0 1 2.
        const auto triangle = [&](int a, int b, int c) {
            out += "     <triangle v1=\"" + std::to_string(a - 1) + "\" v2=\"" +
                   std::to_string(b - 1) + "\" v3=\"" + std::to_string(c - 1) + "\"/>\n";
        };
        for (const WriterFace& face : object.faces) {
            triangle(face.v[0], face.v[1], face.v[2]);
            if (face.v[2] != face.v[3]) triangle(face.v[0], face.v[2], face.v[3]);
        }
        out += "    </triangles>\n   </mesh>\n  </object>\n";
    }
    out += " </resources>\n <build>\n";
    // The ids must follow the same n + 1 rule as the objects above, or an item would name the
    // wrong object.
    for (std::size_t n = 0; n < model.objects.size(); ++n)
        out += "  <item objectid=\"" + std::to_string(n + 1) + "\"/>\n";
    out += " </build>\n</model>\n";
    return out;
}

std::vector<ZipPart> package_parts_3mf(const std::string& root) {
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"model\" "
         "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>\n"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Target=\"" +
             root +
             "\" Id=\"rel0\" "
             "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
             "</Relationships>\n"},
    };
}

Bytes write_3mf(const WriterModel& model) {
    std::vector<ZipPart> parts = package_parts_3mf();
    // The part name must match the default root of package_parts_3mf apart from its leading slash,
    // which zip entry names do not carry.
    parts.push_back({"3D/3dmodel.model", write_3mf_model(model)});
    return write_zip(parts);
}

}  // namespace vt
