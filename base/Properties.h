// Published-property descriptions of a settings class: name, default, text conversion.
//
// A property is stored only when its value differs from its declared default (and, for a
// property with a storage condition, only while that condition holds). The table
// writes the stored properties as name/text pairs and reads them back, also under legacy
// names that map onto today's properties, and can copy every property between two objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/FlumariError.h"

namespace flumari::base {

// Enumerations name their values for storage: specialise EnumNames<E>::Names, the value
// names in declaration order (for example "gskFile", "gskUri").
template <class E>
struct EnumNames;

namespace detail {

inline std::string ToText(const std::string& v) { return v; }
inline std::string ToText(bool v) { return v ? "True" : "False"; }
inline std::string ToText(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}
template <class V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>, int> = 0>
std::string ToText(V v) {
  return std::to_string(v);
}
template <class V, std::enable_if_t<std::is_enum_v<V>, int> = 0>
std::string ToText(V v) {
  const auto& names = EnumNames<V>::Names;
  const auto index = static_cast<size_t>(v);
  return index < std::size(names) ? std::string(names[index]) : std::to_string(index);
}

inline bool FromText(const std::string& t, std::string& v) { v = t; return true; }
inline bool FromText(const std::string& t, bool& v) {
  if (t == "True" || t == "true" || t == "1") { v = true; return true; }
  if (t == "False" || t == "false" || t == "0") { v = false; return true; }
  return false;
}
inline bool FromText(const std::string& t, double& v) {
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return !t.empty() && end != nullptr && *end == '\0';
}
template <class V, std::enable_if_t<std::is_integral_v<V> && !std::is_same_v<V, bool>, int> = 0>
bool FromText(const std::string& t, V& v) {
  char* end = nullptr;
  const long long parsed = std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || end == nullptr || *end != '\0') return false;
  v = static_cast<V>(parsed);
  return true;
}
template <class V, std::enable_if_t<std::is_enum_v<V>, int> = 0>
bool FromText(const std::string& t, V& v) {
  const auto& names = EnumNames<V>::Names;
  for (size_t i = 0; i < std::size(names); ++i)
    if (t == names[i]) { v = static_cast<V>(i); return true; }
  return false;
}

}  // namespace detail

template <class T>
class PropertyTable {
 public:
  struct Property {
    std::string Name;
    std::string DefaultText;
    std::function<std::string(const T&)> Get;
    std::function<bool(T&, const std::string&)> Set;
    // Null: stored whenever it differs from its default.
    std::function<bool(const T&)> StoredWhen;
    // Null: stored as Get gives it.
    std::function<std::string(const T&, const std::string&)> StoredForm;
  };

  // A property read and written through a getter and a setter of T.
  template <class V, class G, class S>
  PropertyTable& Add(std::string name, G getter, S setter, V defaultValue) {
    Property p;
    p.Name = std::move(name);
    p.DefaultText = detail::ToText(defaultValue);
    p.Get = [getter](const T& o) { return detail::ToText(static_cast<V>(std::invoke(getter, o))); };
    p.Set = [setter](T& o, const std::string& text) {
      V value{};
      if (!detail::FromText(text, value)) return false;
      std::invoke(setter, o, value);
      return true;
    };
    Items.push_back(std::move(p));
    return *this;
  }

  // A property that is a plain data member of T.
  template <class V>
  PropertyTable& Field(std::string name, V T::*member, V defaultValue) {
    return Add<V>(std::move(name), [member](const T& o) { return o.*member; },
                  [member](T& o, V v) { o.*member = v; }, defaultValue);
  }

  // The property added last is stored only while `condition` holds for the object; it is
  // still read, copied and reset like every other one.
  PropertyTable& StoredOnlyWhen(std::function<bool(const T&)> condition) {
    Items.back().StoredWhen = std::move(condition);
    return *this;
  }

  // The property added last is written in the form `form` makes of its text (credentials
  // taken out, say); it is still read, copied and reset as it is.
  PropertyTable& StoredAs(std::function<std::string(const T&, const std::string&)> form) {
    Items.back().StoredForm = std::move(form);
    return *this;
  }

  // A name that older stored data used; reading it calls `reader` with the stored text.
  PropertyTable& Legacy(std::string name, std::function<void(T&, const std::string&)> reader) {
    LegacyReaders[std::move(name)] = std::move(reader);
    return *this;
  }

  const std::vector<Property>& Properties() const { return Items; }

  const Property* Find(const std::string& name) const {
    for (const Property& p : Items)
      if (p.Name == name) return &p;
    return nullptr;
  }

  bool IsStored(const T& object, const std::string& name) const {
    const Property* p = Find(name);
    return p != nullptr && Storable(*p, object) && StoredText(*p, object) != p->DefaultText;
  }

  // The properties that differ from their defaults, in declaration order.
  std::vector<std::pair<std::string, std::string>> WriteStored(const T& object) const {
    std::vector<std::pair<std::string, std::string>> stored;
    for (const Property& p : Items) {
      if (!Storable(p, object)) continue;
      std::string value = StoredText(p, object);
      if (value != p.DefaultText) stored.emplace_back(p.Name, std::move(value));
    }
    return stored;
  }

  // Reads one stored property, by today's or a legacy name. Raises EGstError for an unknown
  // name or a text the property cannot take.
  void Read(T& object, const std::string& name, const std::string& text) const {
    if (const Property* p = Find(name)) {
      if (!p->Set(object, text))
        throw EGstError("Invalid value for property " + name + ": " + text);
      return;
    }
    auto legacy = LegacyReaders.find(name);
    if (legacy == LegacyReaders.end()) throw EGstError("Unknown property: " + name);
    legacy->second(object, text);
  }

  void ReadAll(T& object, const std::vector<std::pair<std::string, std::string>>& stored) const {
    for (const auto& [name, text] : stored) Read(object, name, text);
  }

  // Copies every property from `source` into `target` through the setters.
  void Assign(T& target, const T& source) const {
    for (const Property& p : Items) p.Set(target, p.Get(source));
  }

  // Sets every property to its declared default.
  void ResetToDefaults(T& object) const {
    for (const Property& p : Items) p.Set(object, p.DefaultText);
  }

 private:
  static bool Storable(const Property& p, const T& object) { return !p.StoredWhen || p.StoredWhen(object); }
  static std::string StoredText(const Property& p, const T& object) {
    return p.StoredForm ? p.StoredForm(object, p.Get(object)) : p.Get(object);
  }

  std::vector<Property> Items;
  std::map<std::string, std::function<void(T&, const std::string&)>> LegacyReaders;
};

}  // namespace flumari::base
