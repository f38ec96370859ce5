# Prints the functions of the object file `binary` (-v binary=PATH) that ran in a callgrind profile (made with
# --demangle=no), one name a line, repeats included. Callgrind knows an object by its ".text" section alone, so code
# the link placed in front of it shows under the object "???": that counts too, and the caller keeps only the names the
# binary defines.
#
# Callgrind names objects and functions once as "(id) name" and afterwards as "(id)" alone; objects and functions each
# have their own numbering. A "fn=" line belongs to the object of the last "ob=" line.

function named(table, field,    id, rest) {
    if (match(field, /^\([0-9]+\)/)) {
        id = substr(field, 2, RLENGTH - 2)
        rest = substr(field, RLENGTH + 1)
        sub(/^ /, "", rest)
        if (rest != "")
            table[id] = rest
        return table[id]
    }
    return field
}

/^ob=/ { object = named(objects, substr($0, 4)); next }
/^cob=/ { named(objects, substr($0, 5)); next }
/^cfn=/ { named(functions, substr($0, 5)); next }
/^fn=/ {
    name = named(functions, substr($0, 4))
    # A recursive call's deeper levels are told apart as name'2, name'3, ...
    sub(/'[0-9]+$/, "", name)
    # Code without a symbol shows as its address, the start-up glue as "(below main)".
    if ((object == binary || object == "???") && name ~ /^[A-Za-z_]/)
        print name
}
