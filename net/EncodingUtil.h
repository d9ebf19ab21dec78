// EncodingUtil: byte-level helpers shared by the network layer and the
// client shell: the scrambled container, percent-encoding for URLs (text
// conversions are in common/TextConvert.h).
//
// Scrambled container (a file or stream):
//   offset 0   3 bytes  'R' 'O' 'X'
//   offset 3  16 bytes  MD5 digest of the plain payload
//   offset 19  n bytes  payload, byte i XOR-ed with key byte (i mod key length)
// An empty key means that no container is made or expected: the data is
// copied as it is. The reader accepts data that is not a container (a plain
// file written by hand) as it is, and refuses a damaged container as a
// whole (null): it never hands out part of one.
//
// Threads: every routine may be called from any thread.
// Ownership: the streams returned belong to the caller; the source streams
// are only read (their position moves).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/HasherUtil.h"
#include "common/Streams.h"

// Size of the container header (magic and digest).
constexpr int32_t ScrambledHeaderSize = 19;

// A new memory stream at position 0. Without a key, for an empty stream or
// for one of 2^31 bytes or more: a plain copy of the whole stream. Otherwise
// the container of the whole stream. Raises what the source raises.
std::unique_ptr<TMemoryStream> WriteScrambledStream(TStream& stream, const std::string& key);
// A new memory stream at position 0 with the payload, or null for a
// container that does not verify (short header, short payload, wrong
// digest, wrong key). Without a key, for 19 bytes or fewer, for 2^31 bytes
// or more, or for data that does not start with the magic: a plain copy.
std::unique_ptr<TMemoryStream> ReadScrambledStream(TStream& stream, const std::string& key);
// The whole source from its start, at position 0; null when the copy raises.
std::unique_ptr<TMemoryStream> CopyStreamToMemory(TStream& stream);
// In place: byte i XOR key byte (i mod key length). The key is not empty.
void XorWithKey(void* buffer, size_t length, const std::string& key);
// MD5 of the bytes (the main thread's kept hasher there, a fresh one
// elsewhere).
TMD5Digest Md5Of(const void* buffer, size_t length);

// A set of bytes to percent-encode.
using TByteSet = std::bitset<256>;
// Every byte in the set, from 0x80 up and up to 0x20 becomes "%" and two
// upper-case hexadecimal digits; other bytes are copied.
std::string PercentEncode(const std::string& bytes, const TByteSet& set);
// The URL-unsafe set: space ! # $ % & ' ( ) * + , / : ; < = > ? @ [ ].
const TByteSet& UrlUnsafeSet();
std::string UrlEncode(const std::string& bytes);
// UTF-8 form of the text, UrlEncode, back as (ASCII) text.
std::wstring UrlEncodeUtf8(const std::wstring& text);

