/*
 * Builds a table of named XML documents, each with a verdict on how the scanner may treat it.
 * Small builders turn an attribute string into a whole Record line, and doc and rec from the
 * fixture supply the usual frame and ordinary records, so a case shows little more than its odd
 * part. scanCases first lists the hand-written cases in the order of the verdicts, then adds
 * generated ones that put each bad reference or byte sequence into several places. Nothing is
 * shared between calls: each one builds the table anew.
 */
#pragma once
// Hand-written export documents that the fast scanner and expat must read
// alike: the table of the scanner tests and the seeds of the export fuzzer.
#include <string>
#include <string_view>
#include <vector>

#include "applehealth/fixture.h"

namespace fodrik::applehealth::test {

// The verdict adds to what a comparison with expat can tell, since there a decline passes. Native
// claims in addition that the scanner does not decline, and Valid leaves both ways open. For a new
// case, find out first whether expat accepts the document, and choose Native only if the scanner
// is meant to handle it alone.
enum class Verdict {
  Native,     // well-formed and common: the scanner reads it itself
  Valid,      // well-formed but unusual: the scanner may leave it to expat
  Malformed,  // expat refuses it, so the scanner must decline
};

// Owns its texts, because most documents are put together at run time. The xml is a std::string
// with its own length, as one case carries a NUL byte in the middle and would be cut short as a C
// string.
struct ScanCase {
  std::string name;
  std::string xml;
  Verdict verdict;
};

// A bare attribute without spaces around it; whoever splices it in supplies the white space that
// XML demands between attributes.
inline constexpr std::string_view kBodyMass = R"(type="HKQuantityTypeIdentifierBodyMass")";
// Start and end lie ten minutes apart, so a reader that mixed up the two dates would give a
// different record.
inline constexpr std::string_view kDates =
    R"(startDate="2024-03-01 08:00:00 -0800" endDate="2024-03-01 08:10:00 -0800")";

// A Record element with the given attributes, empty unless it has content.
inline std::string record(std::string_view attrs, std::string_view content = {}) {
  // The leading space and the final newline make the element a line of its own. Empty content
  // gives the short form, so record("a=\"1\"") ends in "/>", and a case that needs a start tag
  // directly followed by an end tag has to write it by hand. A case that wants the element at the
  // very start of a document drops the space with substr(1).
  std::string s = " <Record " + std::string(attrs);
  return content.empty() ? s + "/>\n" : s + ">" + std::string(content) + "</Record>\n";
}

// A kept record of full shape with one attribute written as given.
inline std::string bodyMass(std::string_view extra) {
  // There is no value attribute here, so extra has to bring one if the case needs it. Repeating
  // type, sourceName, unit, startDate or endDate in extra would make a duplicate attribute, which
  // is malformed whatever else the case is about. The text is not checked or escaped, which lets
  // cases pass broken markup.
  return record(std::string(kBodyMass) + " sourceName=\"Scale\" unit=\"lb\" " + std::string(kDates) + " " +
                std::string(extra));
}

// The counterpart of bodyMass for a type the cases treat as unread. A scanner is tempted to skip
// such a record quickly, yet duplicates, bad references and invalid bytes inside it must still
// make it decline, since expat refuses the whole document for them.
inline std::string heartRate(std::string_view extra) {
  return record(R"(type="HKQuantityTypeIdentifierHeartRate" sourceName="Watch" unit="count/min" )" +
                std::string(kDates) + " " + std::string(extra));
}

// Replaces from left to right in its own copy of s. The text to look for must not be empty: find
// would then match at every step and the loop would not end.
inline std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The step by to.size() jumps over the text just put in. Turning "\n" into "\r\n" in "a\nb"
  // finds the newline at 1 and goes on from 3; going on from 2 would find the same newline again,
  // without end.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// Names tell the cases apart, so a new one should get a name of its own. Those from the loops are
// composed of the defect and the place where it was put.
inline std::vector<ScanCase> scanCases() {
  using enum Verdict;
  // The same moment as the startDate in kDates, for cases that write their dates out themselves.
  const std::string t = "2024-03-01 08:00:00 -0800";
  // An ordinary record that many documents carry next to the odd construct, often right after it.
  // A reader that skips too far or loses its place there then also loses or garbles this record,
  // and the comparison notices.
  const std::string plain = rec("BodyMass", "180", t, "", "Scale", "lb");
  // A category record, whose value is a word and not a number, so it exercises the value text
  // where plain exercises the numeric value.
  const std::string sleep = rec("HKCategoryTypeIdentifierSleepAnalysis", "HKCategoryValueSleepAnalysisAsleepCore",
                                "2024-03-01 01:00:00 -0800", "2024-03-01 02:00:00 -0800", "Watch");
  // Small changes move a case from one verdict to another. The undefined entity &bogus; in a value
  // is Malformed, becomes Valid once the DOCTYPE names an external subset, and in text stays
  // Malformed even then. Some literals need care as well: the NUL case passes the length 10
  // explicitly, counting value=", the digit, the NUL and the closing quote, because a string built
  // from the bare literal would stop at the NUL. A hex escape also swallows any hex digits that
  // follow it.
  std::vector<ScanCase> cases = {
      // Read natively.
      {"records of kept, category and unread types",
       doc(plain + sleep + heartRate(R"(value="61")") + rec("StepCount", "12", t, "", "Phone", "count")), Native},
      {"comments in content and after the root",
       doc(" <!-- a comment - with a dash -->\n <!-- <Record " + std::string(kBodyMass) + " value=\"9\"/> -->\n" +
           plain + " <!---->\n") +
           "<!-- after -->\n",
       Native},
      {"comments and blank lines in the prolog",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n\n<!DOCTYPE HealthData [\n<!-- in the subset -->\n"
       "<!ELEMENT HealthData ANY>\n]>\n<!-- d -->\n<HealthData>\n" +
           plain + "</HealthData>\n",
       Native},
      {"no prolog", "<HealthData>" + plain + "</HealthData>", Native},
      {"empty root", "<HealthData/>", Native},
      {"empty root with an end tag",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HealthData locale=\"en\">\n</HealthData>\n", Native},
      {"CDATA in content", doc(" <![CDATA[ <Record type=\"x\"/> & ]] > ]]>\n" + plain), Native},
      {"less-than and later non-ASCII in CDATA and comments",
       doc(" <![CDATA[<’]]>\n <![CDATA[a<é]]>\n <!--<\xF0\x9F\x98\x80-->\n <!--<\xEF\xBB\xBF-->\n <!--<abc’-->\n" +
           plain),
       Native},
      {"CDATA and text inside a record",
       doc(record(std::string(kBodyMass) + " value=\"1\"", "<![CDATA[<x>]]>a &amp; b")), Native},
      {"references in kept attributes",
       doc(record(
           R"(type="HKQuantityType&#73;dentifier&#x42;odyMass" sourceName="A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos; &#x1F600;" )"
           R"(unit="&#108;b" startDate="2024-03-01&#32;08:00:00 -0800" endDate="2024-03-01 08:00:00 &#x2D;0800" value="1&#56;0.5")")),
       Native},
      {"references that expand to markup or references",
       doc(rec("HKCategoryTypeIdentifierSleepAnalysis", "&#38;lt;&#60;Record&#x00041;", t)), Native},
      {"references in text", doc(" text &lt;&amp;&#65;&#x1F600;&gt;&quot;&apos; more\n" + plain), Native},
      {"references in Me",
       doc(plain + R"( <Me HKCharacteristicTypeIdentifierBloodType="HKBloodType&#65;Positive &amp; &#x263A;"/>)"
                   "\n"),
       Native},
      {"second Me replaces the first",
       doc(plain +
           R"( <Me HKCharacteristicTypeIdentifierDateOfBirth="1990-05-06" HKCharacteristicTypeIdentifierBiologicalSex="HKBiologicalSexMale"/>)"
           "\n"),
       Native},
      {"empty Me clears the characteristics", doc(plain + " <Me/>\n"), Native},
      {"white space inside attribute values",
       doc(record(
           std::string(kBodyMass) +
           " sourceName=\"a\tb\nc\rd\r\ne\" unit=\"l&#9;b&#10;&#13;\" startDate=\"2024-03-01\r\n08:00:00 -0800\" "
           "endDate=\"2024-03-01\t08:00:00\n-0800\" value=\"\t180\n\"")),
       Native},
      {"CR and CRLF line ends", replaceAll(doc(plain + sleep), "\n", "\r\n") + "\r", Native},
      {"single quotes and space around =",
       doc(" <Record type = 'HKQuantityTypeIdentifierBodyMass'\n\tsourceName\n=\t'Rob\"s' unit= 'lb' startDate ='" + t +
           "' value='18&apos;0'\n/>\n"),
       Native},
      {"attributes in any order",
       doc(record("value=\"181\" endDate=\"" + t + "\" startDate=\"" + t +
                  "\" unit=\"kg\" sourceName=\"S\" type=\"HKQuantityTypeIdentifierBodyMass\"")),
       Native},
      {"records with children",
       doc(record(std::string(kBodyMass) + " value=\"1\"",
                  "\n  <MetadataEntry key=\"HKWasUserEntered\" value=\"2\"/>\n  <Record " + std::string(kBodyMass) +
                      " value=\"999\"><Me HKCharacteristicTypeIdentifierBloodType=\"nested\"/></Record>\n ") +
           record(R"(type="HKQuantityTypeIdentifierHeartRate" value="70")", "<MetadataEntry key=\"k\" value=\"v\"/>")),
       Native},
      {"records nested in a Correlation",
       doc(" <Correlation type=\"HKCorrelationTypeIdentifierBloodPressure\" " + std::string(kDates) + ">\n  <Record " +
           R"(type="HKQuantityTypeIdentifierBloodPressureSystolic" value="120"/>)"
           "\n </Correlation>\n" +
           plain),
       Native},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + doc(plain), Native},
      {"non-ASCII texts",
       doc(rec("BodyMass", "180", t, "", "Rob’s iPhone", "µg") +
           rec("HKCategoryTypeIdentifierSleepAnalysis", "Körper \xF0\x9F\x98\x80", t, "", "日本")),
       Native},
      {"unknown attributes",
       doc(bodyMass(
           R"(device="&lt;&lt;HKDevice: 0x1&gt;, name:Watch&gt;" foo="bar" xmlns:x="urn:x" x:type="HKQuantityTypeIdentifierHeartRate" mytype="x" _a-b.c:d="" value="1")")),
       Native},
      {"record without type", doc(" <Record sourceName=\"x\" value=\"1\"/>\n" + plain), Native},
      {"names that only begin like Record or Me",
       doc(" <Records " + std::string(kBodyMass) + " value=\"1\"/>\n <RecordX " + std::string(kBodyMass) +
           "/>\n <Recor " + std::string(kBodyMass) + "/>\n <record " + std::string(kBodyMass) +
           "/>\n <MeX HKCharacteristicTypeIdentifierBloodType=\"x\"/>\n <M/>\n" + plain),
       Native},
      {"end tags with white space and empty values",
       doc(" <Record " + std::string(kBodyMass) + " unit=\"\" value=\"\">  </Record   >\n <Record " +
           std::string(kBodyMass) + "\n/>\n"),
       Native},
      {"markup characters inside values", doc(bodyMass(R"(value="a>b]]>c" note="it's" quote='say "x"')")), Native},
      {"a long attribute value",
       doc(bodyMass("note=\"" + std::string(20000, 'a') + "&amp;" + std::string(100, 'b') + "\" value=\"" +
                    std::string(5000, '7') + "\"")),
       Native},
      {"attributes of unread records",
       doc(heartRate(R"(value="6&#48;" note="&lt;&#x1F600;" a='"' b="'")") +
           " <Workout x=\"1\"><WorkoutEvent t=\"&amp;\"/></Workout>\n" + plain),
       Native},

      // Well-formed but unusual: the scanner may leave these to expat.
      {"processing instruction in content", doc(" <?pi x?>\n" + plain), Valid},
      {"processing instructions around the root",
       "<?xml version=\"1.0\"?><?pi a?><HealthData>" + plain + "</HealthData><?pi b?>", Valid},
      {"other XML declaration",
       "<?xml version='1.0' encoding='utf-8' standalone='yes'?><HealthData>" + plain + "</HealthData>", Valid},
      {"default value for Record's value",
       "<!DOCTYPE HealthData [<!ATTLIST Record value CDATA \"42\">]><HealthData>" + record(std::string(kBodyMass)) +
           "</HealthData>",
       Valid},
      {"fixed type for Record",
       "<!DOCTYPE HealthData [<!ATTLIST Record type CDATA #FIXED \"HKQuantityTypeIdentifierBodyMass\">]><HealthData>" +
           record("value=\"3\"") + "</HealthData>",
       Valid},
      {"default for an attribute of Me",
       "<!DOCTYPE HealthData [<!ATTLIST Me HKCharacteristicTypeIdentifierBloodType CDATA \"HKBloodTypeAPositive\">]>"
       "<HealthData><Me/></HealthData>",
       Valid},
      {"tokenized type for a kept attribute",
       "<!DOCTYPE HealthData [<!ATTLIST Record sourceName NMTOKENS #IMPLIED>]><HealthData>" +
           record(std::string(kBodyMass) + " sourceName=\"  a   b  \" value=\"1\"") + "</HealthData>",
       Valid},
      {"default for an attribute nobody reads",
       "<!DOCTYPE HealthData [<!ATTLIST Record note CDATA \"a>b\"><!ATTLIST HealthData locale CDATA "
       "\"en\">]><HealthData>" +
           plain + "</HealthData>",
       Valid},
      {"external DTD subset", "<!DOCTYPE HealthData SYSTEM \"export.dtd\">\n<HealthData>" + plain + "</HealthData>",
       Valid},
      {"external subset with a public id and an internal subset",
       "<!DOCTYPE HealthData PUBLIC \"-//X//Y//EN\" \"export.dtd\" [<!ELEMENT HealthData ANY>]>\n<HealthData>" + plain +
           "</HealthData>",
       Valid},
      // expat cannot tell an undefined entity from one the unread subset may
      // declare, and drops the reference from the value.
      {"undefined entity in a value with an external subset",
       "<!DOCTYPE HealthData SYSTEM \"x.dtd\"><HealthData>" + bodyMass("value=\"1&bogus;\"") + "</HealthData>", Valid},
      {"encoding declared other than UTF-8, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HealthData>" + rec("BodyMass", "180", t, "", "Rob’s", "lb") +
           "</HealthData>",
       Valid},
      {"DOCTYPE without a subset", "<!DOCTYPE HealthData>\n<HealthData>" + plain + "</HealthData>", Valid},
      {"subset whose comment and default hold ]>",
       "<!DOCTYPE HealthData [<!-- ]> --><!ATTLIST HealthData x CDATA \"]>\">]><HealthData>" + plain + "</HealthData>",
       Valid},
      {"non-ASCII element and attribute names",
       doc(" <Récord " + std::string(kBodyMass) + "/>\n" + bodyMass("typé=\"x\" value=\"2\"")), Valid},

      // Refused by expat.
      {"empty document", "", Malformed},
      {"only a prolog", "<?xml version=\"1.0\"?>\n<!-- c -->\n", Malformed},
      {"wrong root name", "<Export><Record " + std::string(kBodyMass) + "/></Export>", Malformed},
      {"a Record as the root", bodyMass("value=\"1\"").substr(1), Malformed},
      {"root named like HealthData", "<HealthDataX/>", Malformed},
      {"missing root end", "<HealthData>" + plain, Malformed},
      {"text after the root", doc(plain) + "text", Malformed},
      {"second element after the root", doc(plain) + "<HealthData/>", Malformed},
      {"mismatched end tag", doc(" <Record " + std::string(kBodyMass) + "></Correlation>\n"), Malformed},
      {"end tag without a start", doc(plain + " </Record>\n"), Malformed},
      {"end tag with an attribute", doc(" <Record " + std::string(kBodyMass) + "></Record a=\"1\">\n"), Malformed},
      {"less-than in a value", doc(bodyMass("value=\"1<2\"")), Malformed},
      {"ampersand without semicolon", doc(bodyMass("value=\"a&b\"")), Malformed},
      {"reference cut by the value's end", doc(bodyMass("value=\"&amp\"")), Malformed},
      {"undefined entity in a value", doc(bodyMass("value=\"&bogus;\"")), Malformed},
      {"undefined entity in text", doc(" &bogus;\n" + plain), Malformed},
      {"undefined entity in text with an external subset",
       "<!DOCTYPE HealthData SYSTEM \"x.dtd\"><HealthData>&bogus;" + plain + "</HealthData>", Malformed},
      {"declared entity", "<!DOCTYPE HealthData [<!ENTITY e \"x\">]><HealthData>" + plain + "</HealthData>", Malformed},
      {"duplicate kept attribute", doc(bodyMass("value=\"1\" value=\"2\"")), Malformed},
      {"duplicate attribute of an unread record", doc(heartRate("x=\"1\" x=\"2\"")), Malformed},
      {"no white space between attributes", doc(bodyMass("unit2=\"1\"value=\"2\"")), Malformed},
      {"attribute without a value", doc(bodyMass("value")), Malformed},
      {"attribute without =", doc(bodyMass("value \"1\"")), Malformed},
      {"unquoted value", doc(bodyMass("value=1")), Malformed},
      {"quotes that do not pair", doc(bodyMass("value=\"1'")), Malformed},
      {"attribute name beginning with a digit", doc(bodyMass("1value=\"1\"")), Malformed},
      {"space inside an empty-element end", doc(" <Record " + std::string(kBodyMass) + "/ >\n"), Malformed},
      {"space after <", doc(" < Record/>\n"), Malformed},
      {"]]> in text", doc(" a ]]> b\n" + plain), Malformed},
      {"-- inside a comment", doc(" <!-- a -- b -->\n" + plain), Malformed},
      {"comment ending in --->", doc(" <!-- a --->\n" + plain), Malformed},
      {"unclosed CDATA", doc(" <![CDATA[ x ]>\n" + plain), Malformed},
      {"white space before the XML declaration", " " + doc(plain), Malformed},
      {"XML declaration in content", doc(" <?xml version=\"1.0\"?>\n" + plain), Malformed},
      {"DOCTYPE in content", doc(" <!DOCTYPE x>\n" + plain), Malformed},
      {"DOCTYPE after the root", "<HealthData/><!DOCTYPE HealthData>", Malformed},
      {"NUL in a value", doc(bodyMass(std::string("value=\"1\0\"", 10))), Malformed},
      {"control character in text", doc(" \x01\n" + plain), Malformed},
      {"control character in a value", doc(bodyMass("value=\"\x1F\"")), Malformed},
      {"form feed in a comment", doc(" <!-- \x0C -->\n" + plain), Malformed},
      {"vertical tab in CDATA", doc(" <![CDATA[\x0B]]>\n" + plain), Malformed},
  };
  // Character references that name no XML character, and ones of wrong form.
  for (std::string_view ref : {"&#0;", "&#x1;", "&#xD800;", "&#xFFFE;", "&#x110000;", "&#X41;", "&#;", "&#x;", "&#65",
                               "&#xG;", "&#99999999999;"}) {
    // Each reference is tried in a value and in text, as the two may be read by different code.
    // The list holds numbers XML does not allow (zero, a control character, a surrogate, U+FFFE,
    // one past U+10FFFF, one too large for 32 bits) and wrong forms: a capital X, no digits, a
    // letter that is no hex digit and a missing semicolon.
    cases.push_back({"reference " + std::string(ref) + " in a value",
                     doc(bodyMass("value=\"" + std::string(ref) + "\"")), Malformed});
    // For "&#65" the newline after the reference is what stands in place of the semicolon here; in
    // the value above it is the closing quote.
    cases.push_back(
        {"reference " + std::string(ref) + " in text", doc(" " + std::string(ref) + "\n" + plain), Malformed});
  }
  // Bytes below '0' are no decimal digits.
  struct Ref {
    // Both views point at string literals, which live as long as the program, so nothing dangles.
    std::string_view name, text;
  };
  // These catch a digit test that checks only the upper bound. With signed arithmetic, '/' minus
  // '0' is -1, so "&#65/;" would come out as 65 * 10 - 1 = 649, a character XML allows, and the
  // error would go unseen. A space gives -16 and so 634, just as harmless to look at.
  for (const Ref& r : {Ref{"space before ;", "&#65 ;"}, Ref{"form feed before ;", "&#65\x0C;"},
                       Ref{"space between digits", "&#6 5;"}, Ref{"slash before ;", "&#65/;"}}) {
    const std::string ref(r.text), name = "reference with a " + std::string(r.name);
    // The kept value has to be decoded, so the reference is worked out here in any case.
    cases.push_back({name + " in a kept value", doc(bodyMass("value=\"" + ref + "\"")), Malformed});
    // Here nobody needs the decoded value, but the reference must be checked all the same.
    cases.push_back({name + " in an unread record", doc(heartRate("value=\"" + ref + "\"")), Malformed});
    cases.push_back({name + " in text", doc(" " + ref + "\n" + plain), Malformed});
  }
  // Byte sequences that are not UTF-8, wherever they can hide.
  struct Bad {
    // The length comes from the terminating NUL of the literal, so a sequence with a zero byte
    // inside could not be listed this way.
    std::string_view name, bytes;
  };
  // The sequences fail at different steps of a UTF-8 check. C0 and FF can begin no character, and
  // 80 may only continue one. E0, ED and F4 are proper first bytes, so these rows are caught only
  // by a tighter range for the second byte. The truncated one has two good bytes and lacks the
  // third.
  const Bad bad[] = {{"overlong", "\xC0\xAF"},
                     {"overlong of three bytes", "\xE0\x80\xAF"},
                     {"surrogate", "\xED\xA0\x80"},
                     {"truncated sequence", "\xE2\x80"},
                     {"stray continuation byte", "\x80"},
                     {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
                     {"byte FF", "\xFF"}};
  // Seven sequences in six places give 42 cases.
  for (const auto& b : bad) {
    // The letters on both sides keep the bad bytes away from the markup. After the truncated
    // sequence, the y stands where a continuation byte is due, so the fault lies inside the token
    // and not at its end.
    const std::string s = "x" + std::string(b.bytes) + "y";
    cases.push_back({std::string(b.name) + " in text", doc(" " + s + "\n" + plain), Malformed});
    cases.push_back({std::string(b.name) + " in a kept value", doc(bodyMass("value=\"" + s + "\"")), Malformed});
    // The device attribute of an unread record is not kept, so only a check of all bytes, not just
    // those that are stored, finds this.
    cases.push_back({std::string(b.name) + " in an unread record", doc(heartRate("device=\"" + s + "\"")), Malformed});
    // The bad bytes sit one level below a kept record, in a child whose attributes do not enter
    // the record.
    cases.push_back({std::string(b.name) + " in a nested element",
                     doc(record(std::string(kBodyMass), "<MetadataEntry key=\"k\" value=\"" + s + "\"/>")), Malformed});
    // Comments and, below, CDATA are passed over by searching for their end, a search that would
    // run straight across invalid bytes without a check of its own.
    cases.push_back({std::string(b.name) + " in a comment", doc(" <!-- " + s + " -->\n" + plain), Malformed});
    cases.push_back({std::string(b.name) + " in CDATA", doc(" <![CDATA[" + s + "]]>\n" + plain), Malformed});
  }
  return cases;
}

}  // namespace fodrik::applehealth::test
