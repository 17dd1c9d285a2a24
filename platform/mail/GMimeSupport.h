#pragma once

#include <QByteArray>

#include <memory>
// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

// The GMime calls the outgoing message is built with, behind owning pointers.
namespace mail {

// Sets GMime up once per process; every entry point that builds with it calls this first.
void initGMime();

struct ObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, ObjectUnref>;

// A leaf part holding the bytes, sent in the best encoding the constraint allows.
GPtr<GMimePart> makePart(const QByteArray& mimeType,
                         const QByteArray& data,
                         GMimeEncodingConstraint constraint,
                         const QByteArray& charset = QByteArray());
// The base64 form of a file's bytes as GMime writes it, made once per file: a campaign sends the
// same pictures in every message.
QByteArray base64Of(const QByteArray& data);
// A file part as makePart() builds it, from bytes already base64-encoded.
GPtr<GMimePart> makeEncodedPart(const QByteArray& mimeType, const QByteArray& base64);
GPtr<GMimeMultipart> makeMultipart(const char* subtype);
void addChild(GMimeMultipart* parent, GMimeObject* child);
// GMime's LF text with every line end CR LF.
QByteArray withCrLf(const GByteArray& bytes);

} // namespace mail
