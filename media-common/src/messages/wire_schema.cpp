/*
 * Builds, for each message type, a table of field rules indexed by field number. Each rule records
 * the expected wire kind, the error path entry and, for sub-messages, the table of the nested
 * type. Tables are built on first request under one mutex, kept in a map keyed by descriptor
 * pointer and never freed, so later lookups return the same table.
 */
#include "messages/wire_schema.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qx::messages::detail {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Groups do not occur in proto3 schemas; they are treated as unknown numbers.
std::optional<FieldKind> kind_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM:
      return FieldKind::Varint;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return FieldKind::Fixed64;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return FieldKind::Fixed32;
    case FieldDescriptor::TYPE_STRING:
      return FieldKind::Text;
    case FieldDescriptor::TYPE_BYTES:
      return FieldKind::Bytes;
    case FieldDescriptor::TYPE_MESSAGE:
      return FieldKind::Message;
    case FieldDescriptor::TYPE_GROUP:
      // Returning no kind leaves the number undeclared in build, so group records are skipped as
      // unknown.
      return std::nullopt;
  }
  return std::nullopt;
}

class Registry {
 public:
  const MessageRules& get(const Descriptor* descriptor) {
    std::lock_guard lock(mutex_);
    return build(descriptor);
  }

 private:
  // REQUIRES: mutex_ held. Registers the table before filling it, so that a
  // message type that contains itself refers to the same table.
  const MessageRules& build(const Descriptor* descriptor) {
    // A hit here also ends the recursion for a type that contains itself.
    if (auto found = tables_.find(descriptor); found != tables_.end()) return *found->second;
    auto& rules = *tables_.emplace(descriptor, std::make_unique<MessageRules>()).first->second;
    std::uint32_t highest = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      highest = std::max<std::uint32_t>(highest,
                                        static_cast<std::uint32_t>(descriptor->field(i)->number()));
    }
    // The table is sized to the highest number, so fields 1, 2 and 15 make 16 slots; unused slots
    // keep declared false and read as unknown.
    rules.by_number.resize(highest + 1);
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor& field = *descriptor->field(i);
      const auto kind = kind_of(field);
      if (!kind) continue;
      FieldRule& rule = rules.by_number[static_cast<std::uint32_t>(field.number())];
      rule.kind = *kind;
      rule.declared = true;
      // A failure inside a oneof member is reported under the oneof's name.
      const auto* oneof = field.real_containing_oneof();
      rule.entry = descriptor->name() + "." + (oneof ? oneof->name() : field.name());
      // Calls build rather than get because the mutex is already held, and std::mutex cannot be
      // locked again by the same thread.
      if (*kind == FieldKind::Message) rule.message = &build(field.message_type());
    }
    return rules;
  }

  std::mutex mutex_;
  std::map<const Descriptor*, std::unique_ptr<MessageRules>> tables_;
};

}  // namespace

const MessageRules& rules_for(const Descriptor* descriptor) {
  // A function-local static, so the registry is created only once even when it is first used from
  // several threads.
  static Registry registry;
  return registry.get(descriptor);
}

}  // namespace qx::messages::detail
