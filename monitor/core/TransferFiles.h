// The files of the monitor's XMODEM and YMODEM transfers and of --send-file: what a sender reads,
// and where a receiver writes. A received file is written beside its final name
// (".NAME.part-XXXXXX") and moved into place only when whole, by a call that fails on a name that
// exists (link() on Linux, MoveFileEx without replacing on Windows), so a name that exists is never
// overwritten: XMODEM's file must not exist (checked at the start, and again as it is moved into
// place); a YMODEM file whose name exists is saved as NAME.1, NAME.2, ... instead. Every error says
// the path and why. One header, one implementation a system (monitor/linux, monitor/win32); paths
// are UTF-8 on both.
#pragma once

#include "ModemTransfer.h"

#include <cstdio>
#include <string>
#include <vector>

// The files to send, each checked (a regular file that opens) before anything starts.
class TFileSource : public modem::TTransferSource {
 public:
  explicit TFileSource(std::vector<std::string> paths) : FPaths(std::move(paths)) {}
  ~TFileSource() override;
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  // Empty when every file can be read; else "PATH: why".
  std::string Check();

  std::size_t FileCount() const override { return FPaths.size(); }
  std::optional<std::uint64_t> TotalSize() const override { return FTotal; }
  bool Open(std::size_t index, modem::TSourceFile& file, std::string& error) override;
  bool Read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& error) override;

 private:
  std::vector<std::string> FPaths;
  std::uint64_t FTotal = 0;
  std::FILE* FFile = nullptr;
  std::string FPath;
};

class TFileSink : public modem::TTransferSink {
 public:
  // XMODEM: into the file `path`. YMODEM (`folder` true): into the folder `path`.
  TFileSink(std::string path, bool folder) : FPath(std::move(path)), FFolder(folder) {}
  ~TFileSink() override { TFileSink::Abandon(); }  // this class's own: a destructor cannot reach an override
  TFileSink(const TFileSink&) = delete;
  TFileSink& operator=(const TFileSink&) = delete;

  // Empty when the transfer can start: XMODEM's file does not exist and its folder does; YMODEM's
  // folder is one. Else "PATH: why".
  std::string Check() const;

  bool Begin(const std::string& name, std::optional<std::uint64_t> size, std::string& error) override;
  bool Write(const std::uint8_t* data, std::size_t size, std::string& error) override;
  bool Finish(std::string& error) override;
  void Abandon() override;

  // A line for each file kept: "saved PATH" (and why under another name).
  std::vector<std::string> Saved;

 private:
  std::string FPath;
  bool FFolder;
  std::string FFinal;  // the name the file now coming is to get
  std::string FPart;   // where it is written meanwhile
#ifdef _WIN32
  void* FHandle = nullptr;  // HANDLE of FPart while it is written
#else
  int FDescriptor = -1;
#endif
};
