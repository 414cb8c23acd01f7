// saga/nodes.h (private to saga/): a loaded document's nodes, reached by
// simple paths; the catalogue sections, the saves and the tests of saga/
// read the document through them. A node, like its document, is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saga/saga.h"

namespace brivasto {

// A node of a SagaDocument; it does not own the node and lives only as long
// as its document. A default-constructed node is "no node".
class XmlNode {
 public:
  XmlNode() = default;
  explicit operator bool() const { return node_ != nullptr; }

  // Elements reached by a path of child steps by element name, relative to
  // this node ("assigned-subjects/assigned-subject"), in document order.
  std::vector<XmlNode> SelectNodes(std::string_view path) const;
  // The first of SelectNodes(path), or no node.
  XmlNode SelectSingleNode(std::string_view path) const;

  std::string Name() const;  // element name, UTF-8
  // The attribute's value as stored (not trimmed), or nullopt when absent.
  std::optional<std::u16string> Attribute(std::string_view name) const;
  std::size_t AttributeCount() const;
  // All child nodes in order, text nodes included.
  std::vector<XmlNode> ChildNodes() const;
  XmlNode FirstChild() const;
  // An attribute's value; a text node's characters; for an element, all the
  // text it contains, in document order.
  std::u16string Text() const;

  // Takes the child out of the tree and frees it; throws TransferError when
  // it is not a child of this node.
  void RemoveChild(XmlNode child);

  // The same node of the same document.
  bool operator==(const XmlNode&) const = default;

 private:
  friend struct XmlNodeAccess;  // the document library's own code
  explicit XmlNode(void* node) : node_(node) {}
  void* node_ = nullptr;  // xmlNode*, owned by the document
};

// The document's root element, or no node.
XmlNode RootOf(const SagaDocument& document);
// A path that starts with "/" is taken from the document ("/document/
// groups/group"); any other from the root element.
std::vector<XmlNode> SelectNodes(const SagaDocument& document, std::string_view path);

}  // namespace brivasto
