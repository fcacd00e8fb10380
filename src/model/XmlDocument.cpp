#include "model/XmlDocument.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

namespace orvanta::model {

namespace {
struct XmlBufferDeleter {
    void operator()(xmlBuffer* p) const { xmlBufferFree(p); }
};
}  // namespace

XmlDocument XmlDocument::parse(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX)) return {};
    XmlDocHandle doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    return XmlDocument(std::move(doc));
}

std::string XmlDocument::toString() const {
    if (!doc_) return {};
    // libxml2's document writer puts a line break after the declaration and after each top-level
    // node; the declaration is written here and the nodes without any white space of their own.
    std::unique_ptr<xmlBuffer, XmlBufferDeleter> buffer(xmlBufferCreate());
    if (!buffer) return {};
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
    if (!save) return {};
    for (xmlNode* node = doc_->children; node; node = node->next) xmlSaveTree(save, node);
    if (xmlSaveClose(save) < 0) return {};
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    text.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<size_t>(xmlBufferLength(buffer.get())));
    return text;
}

}  // namespace orvanta::model
