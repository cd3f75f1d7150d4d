// XML text through pugixml. pugixml knows no namespaces, so the walk keeps its own stack of the
// xmlns declarations in scope and resolves each element's prefix against it. pugixml parses
// without recursion and never reads a DTD: a document type is skipped, entities it declares stay
// unexpanded and nothing outside the document is opened. The walk keeps an explicit stack as
// well, so a document nested a million levels deep needs no deep call stack.
#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "attachment_text/extract.h"

namespace torvelle::attachment_text {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct Binding {
  std::string_view prefix;  // "" for the default namespace
  std::string_view uri;
};

bool contains(const std::vector<std::string_view>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Pushes the element's xmlns declarations; answers how many.
std::size_t push_bindings(const pugi::xml_node& element, std::vector<Binding>& scope) {
  std::size_t pushed = 0;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    if (name == "xmlns") {
      scope.push_back({"", a.value()});
      ++pushed;
    } else if (name.starts_with("xmlns:")) {
      scope.push_back({name.substr(6), a.value()});
      ++pushed;
    }
  }
  return pushed;
}

std::string_view resolve(const std::vector<Binding>& scope, std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    if (it->prefix == prefix) return it->uri;
  }
  return {};
}

struct Open {
  pugi::xml_node node;
  std::size_t bindings = 0;
  bool counted = false;  // a text element of the rules' namespace
  bool ends_line = false;
};

}  // namespace

std::optional<std::string> xml_document_text(std::string_view xml, const XmlTextRules& rules) {
  pugi::xml_document doc;
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;

  std::string out;
  std::size_t depth = 0;
  std::vector<Binding> scope;
  std::vector<Open> stack;

  // Enters `node`; elements stay on the stack until their children are done.
  auto enter = [&](pugi::xml_node node) {
    switch (node.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (depth > 0) out += node.value();
        return;
      case pugi::node_element: {
        Open open{node, push_bindings(node, scope)};
        std::string_view qname = node.name();
        std::string_view prefix, local = qname;
        if (auto colon = qname.find(':'); colon != std::string_view::npos) {
          prefix = qname.substr(0, colon);
          local = qname.substr(colon + 1);
        }
        if (resolve(scope, prefix) == rules.ns) {
          if (contains(rules.text_elements, local)) {
            ++depth;
            open.counted = true;
          }
          if (contains(rules.newline_elements, local)) {
            out += '\n';
          } else if (contains(rules.tab_elements, local)) {
            out += '\t';
          } else if (contains(rules.space_elements, local)) {
            out += ' ';
          }
          open.ends_line = contains(rules.end_newline_elements, local);
        }
        stack.push_back(open);
        return;
      }
      default:
        return;
    }
  };
  auto leave = [&]() {
    const Open& open = stack.back();
    if (open.counted && depth > 0) --depth;
    if (open.ends_line) out += '\n';
    scope.resize(scope.size() - open.bindings);
    stack.pop_back();
  };

  // Siblings are reached from the node last entered; an element's children come first.
  pugi::xml_node next = doc.first_child();
  while (true) {
    if (out.size() > kMaxXmlTextBytes) return out;
    if (next) {
      pugi::xml_node node = next;
      enter(node);
      next = (node.type() == pugi::node_element) ? node.first_child() : node.next_sibling();
      continue;
    }
    if (stack.empty()) break;
    pugi::xml_node done = stack.back().node;
    leave();
    next = done.next_sibling();
  }
  return out;
}

}  // namespace torvelle::attachment_text
