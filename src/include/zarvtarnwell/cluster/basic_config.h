// The base of the settings classes: binds member fields to keys of the configuration store.
//
//   class Example : public Config {
//    public:
//     Example() { AddToIntMap("example_port", port, 25); }
//     int port;
//   };

#pragma once

#include <map>
#include <string>

class Config {
 public:
  Config() = default;
  // A copy would stay bound to the fields of the original.
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  virtual ~Config();

  // Reads every registered key into its field. A field keeps its value if the key cannot be read
  // (which is logged) or is empty. Only "yes" is true. Always returns 0.
  virtual int Load();

  // Stores every field through the batch form of mailConfSet. Returns 0, or -1 if any key was not
  // stored; the others stay written.
  virtual int Save();

  // Whether Load has run.
  bool IsLoaded() const { return loaded; }
  void SetLoaded(bool value) { loaded = value; }

  // Each sets `field`, a member of this object, to its default and binds it to `key`. A key that is
  // bound already keeps its first field.
  void AddToBoolMap(const std::string& key, bool& field, bool dflt);
  void AddToDoubleMap(const std::string& key, double& field, double dflt);
  void AddToIntMap(const std::string& key, int& field, int dflt);
  void AddToStringMap(const std::string& key, std::string& field, const std::string& dflt);
  void AddToUnsignedLongLongIntMap(const std::string& key, unsigned long long& field,
                                   unsigned long long dflt);

 protected:
  // The text of every field by its key, as Save stores it.
  std::map<std::string, std::string> FieldTexts() const;

  // Stores such texts as Save does: one batch, a key that fails logged. Returns 0, or -1 if any key
  // was not stored; the others stay written.
  static int SaveTexts(const std::map<std::string, std::string>& texts);

 private:
  template <class Field>
  using Registry = std::map<std::string, Field&>;

  bool loaded = false;
  Registry<bool> bools_;
  Registry<double> doubles_;
  Registry<int> ints_;
  Registry<std::string> strings_;
  Registry<unsigned long long> unsigned_longs_;
};
