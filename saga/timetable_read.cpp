// The lessons of the `time-tables` section a document already holds, read
// as a stream of nodes: only that section's bytes when the document's
// layout can be scanned, so that a large document without one costs a scan
// of its markup and nothing more.
#include <libxml/xmlreader.h>

#include <string>
#include <unordered_map>

#include "files/files.h"
#include "saga/document_impl.h"
#include "saga/encoded_output.h"
#include "saga/nodes.h"
#include "saga/root_layout.h"
#include "saga/saga.h"
#include "saga/xml_library.h"

namespace brivasto {
namespace {

using namespace sagadoc;
using namespace xmllib;

std::u16string AttributeOf(xmlTextReader* reader, const char* name) {
  const XmlCharPtr value(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name)));
  if (value == nullptr) return {};
  return FromUtf8(reinterpret_cast<const char*>(value.get()));
}

// Reads `bytes` (a document, or a section on its own) in `encoding`; the
// section is the element named time-tables at `depth`.
void ReadLessons(std::string_view bytes, const char* encoding, int depth,
                 const std::function<void(const SagaLesson&)>& take) {
  CapturedErrors errors;
  const LibraryErrorsCaptured quiet(errors);
  const ExternalEntitiesRefused refused;
  TextReaderPtr reader(xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                          encoding, XML_PARSE_NONET));
  if (reader == nullptr) throw TransferError("no se puede leer");
  xmlTextReaderSetStructuredErrorHandler(reader.get(), OnLibraryError, &errors);
  // The activities, by id: their subject and name.
  std::unordered_map<std::u16string, std::pair<std::u16string, std::u16string>> activities;
  SagaLesson lesson;
  bool inSection = false;
  bool inLesson = false;
  int status = 1;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
      if (inLesson && xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_END_ELEMENT &&
          xmlTextReaderDepth(reader.get()) == depth + 3) {
        take(lesson);
        inLesson = false;
      }
      continue;
    }
    const int at = xmlTextReaderDepth(reader.get());
    const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get()));
    if (at == depth) {
      inSection = name == "time-tables";
      continue;
    }
    if (!inSection) continue;
    if (at == depth + 3 && name == "activity") {
      activities.try_emplace(AttributeOf(reader.get(), "id"), AttributeOf(reader.get(), "subject"),
                             AttributeOf(reader.get(), "name"));
    } else if (at == depth + 3 && name == "input") {
      lesson = {};
      lesson.day = AttributeOf(reader.get(), "day");
      lesson.interval = AttributeOf(reader.get(), "interval");
      lesson.activity = AttributeOf(reader.get(), "activity");
      const auto found = activities.find(lesson.activity);
      if (found != activities.end()) {
        lesson.subject = found->second.first;
        lesson.subjectName = found->second.second;
      }
      if (xmlTextReaderIsEmptyElement(reader.get())) {
        take(lesson);
      } else {
        inLesson = true;
      }
    } else if (inLesson && at == depth + 5) {
      std::u16string* part = name == "group"      ? &lesson.group
                             : name == "member"   ? &lesson.teacher
                             : name == "location" ? &lesson.room
                                                  : nullptr;
      if (part != nullptr) *part = AttributeOf(reader.get(), "id");
    }
  }
  if (status != 0 || errors.haveError || errors.haveFatal) {
    throw TransferError(errors.message.empty() ? "no se puede leer" : errors.message);
  }
}

}  // namespace

bool ReadTimetableLessons(const SagaDocument& document,
                          const std::function<void(const SagaLesson&)>& take) {
  const std::string& bytes = document.SourceBytes();
  try {
    if (bytes.empty()) throw TransferError("el documento no se cargó con su contenido");
    const std::optional<Storage> storage = StorageOf(bytes, document.Encoding());
    if (!storage) {
      // An encoding the layout scan does not read: the whole document.
      bool found = false;
      ReadLessons(bytes, nullptr, 1, [&](const SagaLesson& lesson) {
        found = true;
        take(lesson);
      });
      return found || RootOf(document).SelectSingleNode("time-tables");
    }
    const UnitView units(bytes, storage->units);
    const RootLayout layout = ScanRootLayout(units, storage->start, "time-tables");
    if (layout.removed.empty()) return false;
    // The last one, which SAGA would read last.
    const auto [begin, end] = layout.removed.back();
    // The declared encoding is kept alive for the whole read.
    const std::string encoding = storage->units == Units::kUtf16LE   ? "UTF-16LE"
                                 : storage->units == Units::kUtf16BE ? "UTF-16BE"
                                                                     : document.Encoding();
    ReadLessons(
        std::string_view(bytes).substr(begin * units.Width(), (end - begin) * units.Width()),
        encoding.c_str(), 0, take);
    return true;
  } catch (const TransferError& error) {
    throw TransferError("No se puede leer el horario (time-tables) que ya tiene el documento " +
                        files::PathText(document.File()) + ": " + error.what());
  }
}

}  // namespace brivasto
