/*
 * Pins down the message format and the lookup from id and kind to a handler. A message starts with
 * two words: length in words and id in the first, kind and a 12-bit value in the second, then the
 * payload. The tests decode raw bytes, encode messages and compare exact words, and check which
 * lengths are refused. The catalogue tests cover ids that share handlers and pairs that have none.
 */
#include <gtest/gtest.h>

#include "protocol/DeviceMessage.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {
namespace {

TEST(DeviceMessage, ConnectRequestBytesDecode) {
  const std::uint8_t bytes[] = {0x02, 0x01, 0x00, 0x10};
  std::uint16_t words[2];
  BytesToWords(bytes, 2, words);
  MessageView m(words);
  EXPECT_EQ(m.length(), 2);
  EXPECT_EQ(m.id(), 0x01);
  EXPECT_EQ(m.kind(), MessageKind::Record);
  EXPECT_EQ(m.value(), 0u);
  // As one 32-bit number the first word is the low half, which is the form the scripted devices
  // compare headers in.
  EXPECT_EQ(words[0] + (std::uint32_t(words[1]) << 16), 0x10000102u);
}

TEST(DeviceMessage, EncodesHeaderAndPayload) {
  const std::uint16_t payload[] = {1, 2, 3};
  DeviceMessage m(0x34, MessageKind::Switch, 1, payload);
  EXPECT_EQ(m.length(), 5);
  EXPECT_EQ(m.words()[0], 0x3405);
  EXPECT_EQ(m.words()[1], 0x6001);
  auto b = m.bytes();
  EXPECT_EQ(b[0], 0x05);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[4], 0x01);
  DeviceMessage two(0x34, MessageKind::Switch, 1);
  EXPECT_EQ(two.words()[0] | (std::uint32_t(two.words()[1]) << 16), 0x60013402u);
}

TEST(DeviceMessage, ValueIsTwelveBits) {
  DeviceMessage m(0x2C, MessageKind::Value, 0x1FFF);
  EXPECT_EQ(m.value(), 0xFFFu);
  EXPECT_EQ(m.kind(), MessageKind::Value);
}

TEST(DeviceMessage, Payload32AtAnyEvenOffset) {
  const std::uint16_t payload[] = {0x1111, 0x5678, 0x1234, 0x9999};
  // The offset counts bytes and the low word comes first: offset 2 takes 0x5678 as the low half
  // and 0x1234 as the high half.
  EXPECT_EQ(ReadPayload32(payload, 0), 0x56781111u);
  EXPECT_EQ(ReadPayload32(payload, 2), 0x12345678u);
  EXPECT_EQ(ReadPayload32(payload, 4), 0x99991234u);
  auto m = DeviceMessage::WithValue32(0x37, MessageKind::Value, 0xDEADBEEF);
  EXPECT_EQ(m.length(), 4);
  EXPECT_EQ(m.view().payload32(), 0xDEADBEEFu);
}

TEST(DeviceMessage, FromWordsChecksLength) {
  DeviceMessage m;
  std::uint16_t words[33] = {};
  // A length must cover the two header words and stay within 32, so 2 to 32 is the range the
  // format allows.
  for (int len : {0, 1, 33}) {
    words[0] = static_cast<std::uint16_t>(len);
    EXPECT_FALSE(DeviceMessage::FromWords(words, m)) << len;
  }
  words[0] = 32;
  EXPECT_TRUE(DeviceMessage::FromWords(words, m));
  EXPECT_EQ(m.length(), 32);
  words[0] = 5;
  // A valid length of 5 is still refused when the span holds just 4 words.
  EXPECT_FALSE(DeviceMessage::FromWords(std::span(words, 4), m));
}

TEST(MessageCatalogue, Id66ValueAndSwitchReachThe2CHandlers) {
  EXPECT_EQ(FindHandler(0x66, MessageKind::Value), Handler::OnValue2C);
  EXPECT_EQ(FindHandler(0x66, MessageKind::Switch), Handler::OnSwitch2C);
  EXPECT_EQ(FindHandler(0x66, MessageKind::Record), Handler::OnRecord66);
  EXPECT_EQ(FindHandler(0x30, MessageKind::Switch), Handler::OnSwitch30);
  EXPECT_EQ(FindHandler(0x2D, MessageKind::Value), std::nullopt);
  EXPECT_EQ(FindHandler(0x99, MessageKind::Record), std::nullopt);
}

TEST(MessageCatalogue, EveryHandlerIsReachable) {
  bool seen[kHandlerCount] = {};
  for (const auto& e : kHandlerCatalogue) seen[static_cast<int>(e.handler)] = true;
  for (int i = 0; i < kHandlerCount; ++i) EXPECT_TRUE(seen[i]) << HandlerName(Handler(i));
}

}  // namespace
}  // namespace quorvel
