#include "messages/wire_schema.h"

#include <map>
#include <memory>
#include <mutex>

namespace qx::messages::detail {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

struct Kind {
  FieldKind kind;
  std::uint8_t wire_type;
};

// Groups do not occur in proto3 schemas; they are treated as unknown numbers.
bool kind_of(const FieldDescriptor& field, Kind& out) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM:
      out = {FieldKind::Varint, 0};
      return true;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      out = {FieldKind::Fixed64, 1};
      return true;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      out = {FieldKind::Fixed32, 5};
      return true;
    case FieldDescriptor::TYPE_STRING:
      out = {FieldKind::Text, 2};
      return true;
    case FieldDescriptor::TYPE_BYTES:
      out = {FieldKind::Bytes, 2};
      return true;
    case FieldDescriptor::TYPE_MESSAGE:
      out = {FieldKind::Message, 2};
      return true;
    case FieldDescriptor::TYPE_GROUP:
      return false;
  }
  return false;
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
    if (auto found = tables_.find(descriptor); found != tables_.end()) return *found->second;
    auto& rules = *tables_.emplace(descriptor, std::make_unique<MessageRules>()).first->second;
    std::uint32_t highest = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      highest = std::max<std::uint32_t>(highest,
                                        static_cast<std::uint32_t>(descriptor->field(i)->number()));
    }
    rules.by_number.resize(highest + 1);
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor& field = *descriptor->field(i);
      Kind kind{};
      if (!kind_of(field, kind)) continue;
      FieldRule& rule = rules.by_number[static_cast<std::uint32_t>(field.number())];
      rule.kind = kind.kind;
      rule.wire_type = kind.wire_type;
      rule.declared = true;
      // A failure inside a oneof member is reported under the oneof's name.
      const auto* oneof = field.real_containing_oneof();
      rule.entry = descriptor->name() + "." + (oneof ? oneof->name() : field.name());
      if (kind.kind == FieldKind::Message) rule.message = &build(field.message_type());
    }
    return rules;
  }

  std::mutex mutex_;
  std::map<const Descriptor*, std::unique_ptr<MessageRules>> tables_;
};

}  // namespace

const MessageRules& rules_for(const Descriptor* descriptor) {
  static Registry registry;
  return registry.get(descriptor);
}

}  // namespace qx::messages::detail
