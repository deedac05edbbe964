// The job file's schema (docs/vbox_job.xsd) names the very elements the job
// reader reads, each with a type of the kind of value the reader takes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "job/job_fields.h"

namespace {

// The schema's value types by the kind of value they stand for (an element's
// type may also be a complex type that extends one of them with attributes).
const std::map<std::string, FIELD_KIND> SCHEMA_TYPES = {
    {"xs:string", FIELD_KIND::TEXT}, {"fileName", FIELD_KIND::TEXT},    {"memory", FIELD_KIND::NUMBER},
    {"seconds", FIELD_KIND::NUMBER}, {"port", FIELD_KIND::INTEGER},     {"portOrZero", FIELD_KIND::INTEGER},
    {"flag", FIELD_KIND::FLAG},      {"portForward", FIELD_KIND::RULE},
};

std::string read_schema() {
    std::ifstream in(VMHARBOR_SOURCE_DIR "/docs/vbox_job.xsd");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The part of the schema from the line holding start to the next end.
std::string section(const std::string& schema, const std::string& start, const std::string& end) {
    size_t from = schema.find(start);
    if (from == std::string::npos) return "";
    size_t to = schema.find(end, from);
    return schema.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Element name -> type of every element declared in the text.
std::map<std::string, std::string> declared_elements(const std::string& text) {
    std::map<std::string, std::string> elements;
    static const std::regex element(R"re(<xs:element\s+name="([^"]+)"\s+type="([^"]+)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it)
        elements[(*it)[1]] = (*it)[2];
    return elements;
}

// The value type behind a type: a complex type that only extends another
// type (to allow attributes) stands for that type.
std::string value_type(const std::string& schema, const std::string& type) {
    std::string definition = section(schema, "<xs:complexType name=\"" + type + "\">", "</xs:complexType>");
    static const std::regex extension(R"re(<xs:extension\s+base="([^"]+)")re");
    std::smatch base;
    if (definition.empty() || !std::regex_search(definition, base, extension)) return type;
    return value_type(schema, base[1]);
}

void expect_in_step(const std::string& text, const std::map<std::string, std::string>& schema,
                    const std::vector<JOB_FIELD>& fields) {
    for (const JOB_FIELD& field : fields) {
        auto declared = schema.find(field.name);
        if (declared == schema.end()) {
            ADD_FAILURE() << "the reader reads <" << field.name << "> but the schema does not declare it";
            continue;
        }
        std::string type = value_type(text, declared->second);
        auto kind = SCHEMA_TYPES.find(type);
        if (kind == SCHEMA_TYPES.end()) {
            ADD_FAILURE() << "<" << field.name << "> has the schema type " << type
                          << ", which this test does not know the kind of";
            continue;
        }
        EXPECT_EQ(static_cast<int>(kind->second), static_cast<int>(field.kind))
            << "<" << field.name << "> is of schema type " << type;
    }
    for (const auto& declared : schema) {
        bool read = false;
        for (const JOB_FIELD& field : fields) read = read || declared.first == field.name;
        EXPECT_TRUE(read) << "the schema declares <" << declared.first << ">, which the reader ignores";
    }
}

TEST(JobFieldsSchema, DeclaresTheJobElementsTheReaderReads) {
    std::string schema = read_schema();
    ASSERT_FALSE(schema.empty()) << "cannot read docs/vbox_job.xsd";
    // The job's elements are those declared inside the element vbox_job,
    // which the schema declares last.
    size_t root = schema.find("<xs:element name=\"vbox_job\">");
    ASSERT_NE(root, std::string::npos) << "no vbox_job element in docs/vbox_job.xsd";
    std::map<std::string, std::string> job = declared_elements(schema.substr(root));
    expect_in_step(schema, job, job_fields());
}

TEST(JobFieldsSchema, DeclaresThePortForwardElementsTheReaderReads) {
    std::string schema = read_schema();
    std::string rule = section(schema, "<xs:complexType name=\"portForward\">", "</xs:complexType>");
    ASSERT_FALSE(rule.empty()) << "no portForward type in docs/vbox_job.xsd";
    expect_in_step(schema, declared_elements(rule), rule_fields());
}

}  // namespace
