// The catalogue sections of a SAGA document, read the way the export visits
// them: each selection once, in document order, every value trimmed.
#include "saga/elements.h"
#include "saga/nodes.h"
#include "saga/saga.h"

namespace brivasto {
namespace {

// Most values have no blank at either end and are kept as they are.
bool HasOuterBlank(const std::u16string& text) {
  // Only the space character U+0020 counts here; an empty string reports no blank, so it is kept
  // as it is.
  return !text.empty() && (text.front() == u' ' || text.back() == u' ');
}

// A missing attribute stays nullopt and an empty one stays an empty string, so callers can tell
// absent from blank. TrimBlanks runs only when a space sits at an end.
std::optional<std::u16string> TrimmedAttribute(const XmlNode& element, std::string_view name) {
  auto value = element.Attribute(name);
  if (value && HasOuterBlank(*value)) *value = TrimBlanks(*value);
  return value;
}

// The text of the element's first child node, whatever kind of node it is;
// nullopt when the element has no child.
std::optional<std::u16string> TrimmedFirstChildText(const XmlNode& element) {
  const XmlNode first = element.FirstChild();
  // Returning here keeps an element with no child apart from one whose child text is empty, so the
  // item's label is then nullopt rather than an empty string.
  if (!first) return std::nullopt;
  std::u16string text = first.Text();
  return HasOuterBlank(text) ? TrimBlanks(text) : text;
}

// Teachers and locations share this shape: an id attribute plus the first child's text. Positions
// are 1-based in selection order, so the third element the path selects gets position 3.
std::vector<SagaNamedItem> ReadNamedItems(const SagaDocument& document, std::string_view path) {
  std::vector<SagaNamedItem> items;
  const auto elements = SelectNodes(document, path);
  items.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    items.push_back(elements::ReadNamedItem(elements[i], i + 1));
  }
  return items;
}

}  // namespace

namespace elements {

// position is the 1-based rank among the selected subject elements. id and name are read whether
// or not they are present, and each stays nullopt when missing.
SagaSubject ReadSubject(const XmlNode& element, std::size_t position) {
  SagaSubject subject;
  subject.position = position;
  subject.id = TrimmedAttribute(element, "id");
  subject.name = TrimmedAttribute(element, "name");
  // Counts every attribute, including ones this reader ignores. With only id and name the count is
  // 2, and hours is never looked up.
  subject.attributeCount = element.AttributeCount();
  // Any third attribute, whatever its name, means the hours are given.
  if (subject.attributeCount > 2) subject.hours = TrimmedAttribute(element, "hours");
  return subject;
}

SagaNamedItem ReadNamedItem(const XmlNode& element, std::size_t position) {
  // The aggregate order is position, trimmed id, then the first child's trimmed text as the label.
  return {position, TrimmedAttribute(element, "id"), TrimmedFirstChildText(element)};
}

// Assigned subjects and their teachers are numbered from 1 within their own parent, so the first
// teacher of every assigned subject has position 1.
SagaGroup ReadGroup(const XmlNode& element, std::size_t position) {
  SagaGroup group;
  group.position = position;
  group.id = TrimmedAttribute(element, "id");
  group.regim = TrimmedAttribute(element, "regim");
  group.name = TrimmedAttribute(element, "name");
  group.description = TrimmedFirstChildText(element);

  // The path is relative to this group. A group without assigned-subjects gets an empty subjects
  // list.
  const auto assigned = element.SelectNodes("assigned-subjects/assigned-subject");
  group.subjects.reserve(assigned.size());
  for (std::size_t s = 0; s < assigned.size(); ++s) {
    // The reference is used only until the next emplace_back, so a reallocation there could not
    // leave it dangling.
    SagaAssignedSubject& subject = group.subjects.emplace_back();
    subject.position = s + 1;
    subject.id = TrimmedAttribute(assigned[s], "id");
    const auto teachers = assigned[s].SelectNodes("assigned-teachers/assigned-teacher");
    subject.teachers.reserve(teachers.size());
    for (std::size_t t = 0; t < teachers.size(); ++t) {
      // Each teacher holds only its 1-based position and trimmed id; an assigned-teacher without
      // an id keeps nullopt.
      subject.teachers.push_back({t + 1, TrimmedAttribute(teachers[t], "id")});
    }
  }
  return group;
}

}  // namespace elements

// A document loaded with kCatalogueSections has its sections read already.

std::vector<SagaSubject> ReadSubjects(const SagaDocument& document) {
  // When the sections were read while streaming, a copy of the stored vector is returned and the
  // tree is not searched.
  if (const CatalogueSections* streamed = document.StreamedSections()) return streamed->subjects;
  std::vector<SagaSubject> subjects;
  // The path is absolute, so a document whose root is not named document yields an empty list
  // here.
  const auto elements = SelectNodes(document, "/document/subjects/subject");
  subjects.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    subjects.push_back(elements::ReadSubject(elements[i], i + 1));
  }
  return subjects;
}

std::vector<SagaNamedItem> ReadTeachers(const SagaDocument& document) {
  if (const CatalogueSections* streamed = document.StreamedSections()) return streamed->teachers;
  return ReadNamedItems(document, "/document/teachers/teacher");
}

std::vector<SagaNamedItem> ReadLocations(const SagaDocument& document) {
  if (const CatalogueSections* streamed = document.StreamedSections()) return streamed->locations;
  return ReadNamedItems(document, "/document/locations/location");
}

std::vector<SagaGroup> ReadGroups(const SagaDocument& document) {
  if (const CatalogueSections* streamed = document.StreamedSections()) return streamed->groups;
  std::vector<SagaGroup> groups;
  const auto elements = SelectNodes(document, "/document/groups/group");
  groups.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    groups.push_back(elements::ReadGroup(elements[i], i + 1));
  }
  return groups;
}

// Returns either the streamed sections, leaving storage untouched, or storage filled from the
// tree. The caller must keep storage alive for as long as it uses the returned reference.
const CatalogueSections& ReadCatalogueSections(const SagaDocument& document,
                                               CatalogueSections& storage) {
  if (const CatalogueSections* streamed = document.StreamedSections()) return *streamed;
  // Each Read* checks StreamedSections again, finds it null on this path, and reads its section
  // from the tree.
  storage = {ReadSubjects(document), ReadTeachers(document), ReadLocations(document),
             ReadGroups(document)};
  return storage;
}

std::optional<std::string> ForeignRootName(const SagaDocument& document) {
  const XmlNode root = RootOf(document);
  // Returns nullopt both for a document with no root and for the expected root; any other root
  // name comes back for a message.
  if (!root || root.Name() == "document") return std::nullopt;
  std::u16string name = FromUtf8(root.Name());
  // Counts UTF-16 units after conversion, so a 70-unit name becomes its first 60 units plus "...",
  // 63 units in all.
  if (name.size() > 60) name = name.substr(0, 60) + u"...";
  return ToUtf8(name);
}

std::string ElementText(std::string_view element, std::size_t position,
                        const std::optional<std::u16string>& id,
                        const std::optional<std::u16string>& label, std::string_view labelName) {
  // With element "grupo", position 2 and no identity, the result is only "grupo nº 2".
  std::string text = std::string(element) + " nº " + std::to_string(position);
  std::string identity;
  if (id) identity = "id=" + Quoted(*id);
  // An empty label is dropped. An id is shown even when empty, in Quoted's form.
  if (label && !label->empty()) {
    identity += (identity.empty() ? "" : ", ") + std::string(labelName) + "=" + Quoted(*label);
  }
  if (!identity.empty()) text += " (" + identity + ")";
  return text;
}

}  // namespace brivasto
