// The settings of the daily mail report. The package's report program composes and sends it.

#pragma once

#include <map>
#include <string>
#include <utility>

class Reporter {
 public:
  struct Sender {
    Sender() = default;
    Sender(std::string name, std::string address)
        : name(std::move(name)), address(std::move(address)) {}

    std::string name;
    std::string address;
  };

  struct Time {
    Time() = default;
    Time(unsigned int hour, unsigned int minute) : hour(hour), minute(minute) {}

    unsigned int hour = 0;
    unsigned int minute = 0;
  };

  struct SMTP {
    std::string host = "localhost";
    int port = 25;
  };

  // The stored settings; one that was never stored keeps its default. Throws std::runtime_error if
  // the SMTP settings have no stored port.
  static Reporter LoadSetting();

  // Stores, on every node, what has a setter. Throws a `const char*` if any of it was not stored;
  // the rest then is.
  void SaveSetting() const;

  bool IsEnabled() const { return enabled_; }
  void SetEnable(bool enabled) { enabled_ = enabled; }

  // The first or the second recipient; empty for none.
  std::string GetRcpt(bool first) const { return first ? first_recipient_ : second_recipient_; }
  void SetRcpt(const std::string& address, bool first) {
    (first ? first_recipient_ : second_recipient_) = address;
  }

  // The time of day at which the report is sent.
  Time GetReportTime() const { return time_; }
  void SetTime(const Time& time) { time_ = time; }

  // As whom and through which server it is sent. Both follow from the SMTP settings.
  Sender GetSender() const { return sender_; }
  SMTP GetSMTP() const { return smtp_; }

 private:
  // Each returns 0 or -1.
  int Load();
  int LoadSMTPSetting();
  int LoadReportTime();
  int LoadSender();
  int SaveReportTime(std::map<std::string, std::string>& settings) const;

  bool enabled_ = false;
  std::string first_recipient_;
  std::string second_recipient_;
  Sender sender_;
  Time time_;
  SMTP smtp_;
};
